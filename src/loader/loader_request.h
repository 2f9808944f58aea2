// What one run of the loader driver is asked to do: the operation, its range and files, the link
// and the run's own settings, as typed values. The operation front builds it once from its run
// configuration; the option-list entry point builds it from loader option words. Step 1 merges it
// with the chip's loader configuration file into the driver's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/interface_kind.h"
#include "loader/loader_settings.h"

// One firmware file to write.
struct RequestFile {
    std::string name;  // the entry's name, for the messages
    // nullopt: the address text is not hexadecimal (step 1 logs it and leaves the entry out).
    std::optional<std::int64_t> address;
    // The address as the user wrote it: the messages, the loader configuration file and the
    // production pack show it so.
    std::string address_text;
    std::string path;
};

// The AES key and IV of an encrypted flash loader, and the keys signing it: paths and texts.
struct LoaderKeys {
    bool encrypt = false;
    std::string aes_key, aes_iv;  // hexadecimal
    bool sign = false;
    std::string public_key, private_key;            // key files
    std::string public_key_text, private_key_text;  // keys given as text
};

// Efuse data the host received encrypted, and the efuse address it goes to (both as given).
struct EncryptedEfuse {
    std::string data;
    std::string start;
};

// Settings of the run that the loader configuration file records word for word, so that the
// production pack repeats the run as it was given.
struct GivenTexts {
    std::string skip_mode;       // "addr,len;addr,len"
    std::string boot2_isp_mode;  // "1" selects ISP mode
};

struct LoaderRequest {
    // ---- The operation --------------------------------------------------------------------
    bool prepare_only = false;  // bring the flash loader up and stop (register and ID access)
    bool write = false, erase = false, read = false;
    bool flash = false, flash_otp = false, efuse = false;  // the memories worked on
    bool lock = false;                                     // lock the flash OTP range or region
    bool whole_chip_erase = false;
    bool build = false;                      // build the production pack only, with no chip contact
    bool reset = false;                      // reset the chip after the run
    std::optional<std::int64_t> start, end;  // the range of an erase or read, end inclusive
    std::optional<std::string> file;         // the file a read stores
    // The flash OTP region of an erase, read, write or lock; -1 for a text that is no number.
    std::optional<int> otp_index;
    std::int64_t otp_read_length = 0;  // a read by region: 0 reads the range's length

    // ---- Link and chip --------------------------------------------------------------------
    // The interface's kind, decided by whoever builds the request; nullopt for a name no link
    // serves, which step 1 refuses naming `interface`, the name as given.
    std::optional<InterfaceKind> interface_kind;
    std::string interface;
    std::string port;         // serial port, or the probe serial number
    std::uint32_t speed = 0;  // baud on the serial port, kHz on a probe; 0: the configuration's
    std::string chip_name;
    std::string chip_detect = "manual";  // "auto" after detection
    std::string crystal;                 // names the flash loader binary
    // Set only through the option words (the front never sets them): a flash loader binary of
    // the caller's own, and the run log's key word.
    std::optional<std::string> loadfile;
    std::string mac;
    bool isp_mode = false;

    // ---- Flash write ----------------------------------------------------------------------
    std::vector<RequestFile> files;       // in the order given
    std::optional<EraseMode> erase_mode;  // nullopt: not given (each file's range is erased)
    std::vector<std::int64_t> skip_addr, skip_len;

    // ---- Keys and efuse data --------------------------------------------------------------
    LoaderKeys keys;
    std::string efuse_file;  // empty: none
    // The mask file of the efuse file; empty: the efuse file's own (efuse::efuse_mask_path).
    std::string efuse_mask_file;
    std::optional<EncryptedEfuse> encrypted_efuse;

    RunSwitches switches;
    GivenTexts given;
};

// The mask file that goes with the request's efuse file: the one the request names, else the
// efuse file's own.
std::string efuse_mask_of(const LoaderRequest& request);

// The erase mode of its decimal text; nullopt for an empty text. Throws KorvError with the
// "Error:" line, after recording code 0002, for any other value than 0, 1 or 2 ("1" is also what
// a text that is no number means).
std::optional<EraseMode> erase_mode_of(const std::string& text);

// Skip ranges from their text, "addr,len;addr,len" with spaces and one trailing ";" allowed,
// each number hexadecimal after "0x", else decimal. Throws KorvError with the "Error:" line, after
// recording code 0002, when a part is not an address and a length.
void parse_skip_ranges(const std::string& text, LoaderRequest& request);

// The option-list entry point: the loader option words (the operation, range, file, memory and
// lock words of the loader vocabulary, every word of it accepted) set into `request`, which
// carries the rest of the run. Throws KorvError on a word the vocabulary does not know, a missing
// value, or a range that is not hexadecimal.
LoaderRequest loader_request_from_options(const std::vector<std::string>& words,
                                          LoaderRequest request = {});
