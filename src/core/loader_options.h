// The loader option vocabulary: option words such as "--read", "--start=1000", "-c", "<path>"
// parsed into the LoaderArgs record that the loader driver keeps for one run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Fields the operation front sets and the loader driver reads, then the accepted options that
// nothing sets (kept so any option list of the vocabulary parses). Flags default to off, valued
// options to absent.
struct LoaderArgs {
    bool none = false;                  // -n, --none: only prepare the chip
    bool flash = false;                 // --flash
    bool flash_otp = false;             // --flash_otp
    bool efuse = false;                 // --efuse
    bool write = false;                 // -w, --write
    bool erase = false;                 // -e, --erase
    bool read = false;                  // -r, --read
    bool lock = false;                  // --lock
    std::optional<std::string> start;   // --start: hex text, with or without "0x"
    std::optional<std::string> end;     // --end: hex text, inclusive; "0" = whole chip erase
    std::optional<std::string> file;    // --file
    std::optional<std::string> config;  // -c, --config

    // Accepted, never set by this system.
    std::optional<std::string> chipname, port, interface, xtal, addr, mac, skip, efusefile, data,
        loadstr, loadfile, userarea, romfs, csvfile, csvaddr, para, createcfg, key, data_encrypted;
    std::optional<int> baudrate;  // -b, --baudrate
    bool chipid = false, usage = false, packet = false, ram = false, mass = false, isp = false,
         ecdh = false, echo = false, auto_ = false, version = false, reset = false;
    std::string firmware;  // --firmware, default ""

    // start / end as numbers (hex with or without "0x"); nullopt when absent. Throw KorvError on
    // a non-hex text.
    std::optional<std::uint64_t> start_addr() const;
    std::optional<std::uint64_t> end_addr() const;
    // --erase with --flash and --end=0 (the text "0"): erase the whole flash chip.
    bool whole_chip_erase() const;
};

class LoaderOptionParser {
  public:
    LoaderOptionParser();
    ~LoaderOptionParser();
    LoaderOptionParser(LoaderOptionParser&&) noexcept;
    LoaderOptionParser& operator=(LoaderOptionParser&&) noexcept;

    // "korvantihub eflash loader command".
    std::string description() const;
    // A new record from the option words (without a program name). Throws KorvError on an
    // unknown option, a missing or bad value, or a stray word.
    LoaderArgs parse(const std::vector<std::string>& words) const;
    // The help text listing every option with its help.
    std::string help() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A new parser for the loader option vocabulary.
LoaderOptionParser eflash_loader_parser_init();
