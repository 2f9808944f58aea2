// The kr530 chip support module, and the record that kr530mx and kr532rt derive from it.
#pragma once

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr530/kr530_bootheader.h"
#include "chipsupport/loader_image.h"
#include "chipsupport/probe_sets.h"

namespace chipsupport::kr530 {

extern const ChipSupportModule module;

// 256-byte header, shared with kr530mx and kr532rt; the hash covers the body alone.
inline constexpr LoaderImageFamily loader_family{&bootheader_cfg_keys, flag_encrypt_bit0, false,
                                                 false};

// The clock parameter block of the 256-byte family: bytes 100-119 of the group 0 header.
inline constexpr ClockParaCfg clock_para{"BOOTHEADER_GROUP0_CFG", clock_start_pos, 20};

// The kr530 record; family_member derives the kr530mx and kr532rt records from it.
inline constexpr ChipSupportModule kr530_values{
    .chip_type = "kr530",
    .driver_class = DriverClass::kr530,
    .bootheader_cfg_keys = bootheader_cfg_keys,
    .jlink_load_cfg = probe_set_a,
    .cklink_load_cfg = probe_set_c,
    .openocd_load_cfg = probe_set_a,
    .img_create_do = {&encrypt_loader_bin_with<loader_family>},
    .chiptype_patch = {nullptr},
    .clock_para = clock_para,
    .boot_header_entry = "530_load_boot_header",
    .sync_window_ms = 6,
    .isp_shakehand = false,
    .command_timeout = {.sent = true,
                        .boot_rom_ms = 10000,
                        .loader_ms = 2000,
                        .a0_register = 0x6102DF04,
                        .a0_low_half = 0x1200},
    .crystal = "auto",
    .efuse = {.whole_blocks = true},
    .flash_pin = {.word_at = 8, .shift = 14},
    .loader_cmd_timeout_ms = 10000,
};

// kr530mx and kr532rt: the kr530 record under their own name, header entry and flash pin place,
// with the 384-bit image variant, partial efuse writes (a CRC-32 behind them from revision a1 on)
// and no command time-out frame.
constexpr ChipSupportModule family_member(std::string_view chip_type, std::string_view entry,
                                          FlashPinPlace flash_pin) {
    ChipSupportModule m = kr530_values;
    m.chip_type = chip_type;
    m.boot_header_entry = entry;
    m.sha384_variant = true;
    m.command_timeout = {};
    m.efuse = {.whole_blocks = false, .block_crc_from_a1 = true};
    m.flash_pin = flash_pin;
    m.loader_cmd_timeout_ms = 2000;
    return m;
}

}  // namespace chipsupport::kr530
