// The run configuration: one record describing a run from the user's side, built per operation
// by the command-line builder or a desktop page and lent to the operation front, which makes the
// loader driver's request of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/run_switches.h"

// Group "param". Fields that a builder may give as an integer or as decimal text are kept as
// text; an empty text means "not set" (the loader configuration's default applies).
struct RunParam {
    std::string interface_type;               // "uart", "jlink", "cklink", "openocd" (any case)
    std::optional<std::string> comport_uart;  // serial port, or the probe serial number
    std::string chip;                         // desktop chip selector name; nobody else reads it
    std::string chip_name;
    std::string chip_type;
    std::string chip_detect = "manual";  // "auto" after detection
    std::string speed_uart;              // baud; empty: loader configuration default
    std::string speed_jlink;             // kHz; empty: loader configuration default
    std::string erase;                   // "0" none, "1" per file range, "2" whole chip
    std::string skip_mode;               // "addr,len;addr,len"
    std::string boot2_isp_mode;          // "1" selects ISP mode
    std::string pre_program;
    std::string pre_program_args;
    std::string cpu_id;
    std::string aes_key;  // hexadecimal
    std::string aes_iv;   // hexadecimal
    std::string privatekey;
    std::string publickey;
    bool build = false;           // build the production pack only, no chip contact
    std::string efuse_encrypted;  // hexadecimal
    std::string start;            // efuse address of efuse_encrypted
    RunSwitches switches;
};

// Group "flash": the utilities and OTP pages' fields. When addr is non-empty the group itself
// is a file entry.
struct RunFlash {
    bool whole_chip = false;
    bool flash_otp = false;
    bool lock = false;
    std::string length = "0x0";
    std::string start_addr = "0x0";
    std::string end_addr;
    std::string mode = "address";  // "address" or "index"
    std::optional<std::string> otpindex1;
    std::optional<std::string> otpindex2;
    std::string cmd, len, val;
    std::string addr, path;
};

// Group "check_box". A builder that leaves the group out leaves everything off.
struct RunCheckBox {
    bool encrypt = false;
    bool sign = false;
    bool efuse = false;
};

// Group "input_path". A builder that leaves the group out leaves every path empty.
struct RunInputPath {
    std::optional<std::string> config;  // flash configuration file of a command-line run
    std::string publickey;
    std::string privatekey;
    std::string efuse;
    // The mask made for an efuse file that has none, in the run's private folder; empty: the
    // efuse file's own mask file.
    std::string efuse_mask;
};

// One firmware file to write: the entry's name, its flash address ("0x" hexadecimal, or an
// "@partition" text before resolution), its path, and its size when a partition gave it.
struct RunFileEntry {
    std::string name;
    std::string addr;
    std::string path;
    std::optional<std::int64_t> size;
};

struct RunConfig {
    RunParam param;
    std::optional<RunFlash> flash;  // absent: the builder did not set the group
    RunCheckBox check_box;
    RunInputPath input_path;
    bool reset = false;               // reset the chip after the run
    std::optional<std::string> file;  // read target file, and the single write switch
    std::vector<RunFileEntry> files;  // in the order the builder added them

    // Every entry the driver writes, in record order: the flash group first when its addr is
    // set, then the file entries with a non-empty addr.
    std::vector<RunFileEntry> file_entries() const {
        std::vector<RunFileEntry> out;
        if (flash && !flash->addr.empty()) {
            out.push_back({"flash", flash->addr, flash->path, std::nullopt});
        }
        for (const auto& f : files) {
            if (!f.addr.empty()) {
                out.push_back(f);
            }
        }
        return out;
    }
};
