// The parsed LoomLine command line: one field per option, named as the option without dashes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/records_options.h"
#include "loader/run_switches.h"

struct CmdArgs {
    std::string interface = "uart";
    std::optional<std::string> port;
    std::optional<std::string> chipname;
    int baudrate = 2000000;
    std::string config;
    std::optional<std::string> config_filedir;
    std::string firmware;
    std::string efusefile;
    std::string cpu_id;
    std::string key;
    std::string iv;
    std::optional<std::string> pk;
    std::string sk;
    std::optional<std::string> pk_str;
    std::optional<std::string> sk_str;
    bool flash = false;
    bool flash_otp = false;
    std::optional<int> otpindex;
    bool lock = false;
    bool efuse = false;
    bool erase = false;
    bool build = false;
    bool read = false;
    bool write = false;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::string> len;
    std::optional<std::string> file;
    bool ram = false;
    bool reset = false;
    std::optional<std::string> efuse_encrypted;
    std::optional<std::string> addr;
    bool whole_chip = false;
    RunSwitches switches;  // --fast-link, --skip-unchanged, --verify-only
    RecordsArgs records;   // --db, --station, --on-duplicate, --serial-at, --product, ...

    // "write_flash_files" when the sub-command was given, with its words in input order.
    std::optional<std::string> operation;
    std::vector<std::string> files;
};
