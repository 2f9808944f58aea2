// What step 1 takes from the loader configuration file and the run's request: one record,
// filled by the driver in step 1 and read by the operations afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/run_switches.h"
#include "rom/korv_img_loader.h"

// How a write erases: not at all, each file's range before the file, or the whole chip first. The
// values are those of the erase settings of the run configuration and the loader configuration.
enum class EraseMode { None = 0, FileRanges = 1, WholeChip = 2 };

struct LoaderSettings {
    // ---- Chip and link --------------------------------------------------------------------
    std::string chip_type;
    std::string chip_name;
    std::string chip_detect;  // "auto" after detection
    std::string interface;    // lower-case: "uart", "jlink", "cklink", "openocd"
    std::string device;       // serial port, or the probe's settings path
    std::string probe_sn;
    std::uint32_t speed = 0;       // load speed: baud, or kHz on a probe
    std::uint32_t boot_speed = 0;  // the boot ROM's speed
    int load_function = 1;         // 0 loader already runs, 1 load it, 2 boot ROM loads it (ISP)
    std::string eflash_loader_file;
    std::optional<std::string> password;

    // ---- Boot ROM handshake ---------------------------------------------------------------
    bool do_reset = true;
    int reset_hold_time = 100;
    int shake_hand_delay = 100;
    bool reset_revert = true;
    int cutoff_time = 0;
    int shake_hand_retry = 2;
    bool isp_mode_sign = false;
    double isp_shakehand_timeout = 0;
    std::optional<std::uint32_t> isp_mode_speed;
    bool cpu_reset = false;
    int retry_delay_after_cpu_reset = 0;

    // ---- Command exchange -----------------------------------------------------------------
    std::int64_t tx_size = 0;         // transfer block: frame payload including the address
    std::int64_t erase_time_out = 0;  // ms

    // ---- Flash ----------------------------------------------------------------------------
    EraseMode erase = EraseMode::FileRanges;
    int verify = 0;  // 1: read the written range back as well
    bool decompress_write = false;
    // The run's switches; fast_link is also on when the loader configuration asks for it. A
    // verify-only run leaves the loader configuration file, the whole-flash image and the
    // production pack as they were.
    RunSwitches switches;
    std::vector<std::int64_t> skip_addr, skip_len;

    // ---- Keys of a secure loader ----------------------------------------------------------
    int encrypt = 0, sign = 0;
    std::string encrypt_key, encrypt_iv, public_key, private_key, public_key_str, private_key_str;

    // ---- Run log --------------------------------------------------------------------------
    bool macaddr_check = false;
    std::string input_macaddr;

    // The boot ROM handshake of loading the flash loader and reading the boot information.
    HandshakeSettings boot_handshake() const {
        return {do_reset,         reset_hold_time, shake_hand_delay,      reset_revert, cutoff_time,
                shake_hand_retry, isp_mode_sign,   isp_shakehand_timeout, true};
    }
};

// Who the chip is, as far as the run has learnt it: the type it was opened as, its revision, and
// the boot information step 2 read (absent until then, or when the loader was not loaded).
struct ChipIdentity {
    std::string chip_type;
    std::string chip_ver;
    std::optional<std::string> bootinfo;

    // The revision the boot information names; the one the run was opened with when there is
    // none (a chip named on the command line is taken as "a0" until it is heard from).
    std::string revision() const;
};
