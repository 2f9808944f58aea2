// Boot header layout B (256 bytes), shared by kr530, kr530mx and kr532rt, with its constants.
#pragma once

#include <array>

#include "chipsupport/flashcfg_fields.h"

namespace chipsupport::kr530 {

// Section starts and lengths of the 256-byte header; each start is the previous start plus the
// previous length.
inline constexpr int clock_start_pos = 100;
// Bytes 120-167: the flag word, three more words and the eight hash words, 4 + 12 + 32 = 48.
inline constexpr int bootcfg_start_pos = 120;
inline constexpr int bootcfg_len = 48;
// Bytes 168-183 hold the four m0_ words. A second block of this length would start at 184, where
// the boot2 words lie.
inline constexpr int bootcpucfg_start_pos = 168;
inline constexpr int bootcpucfg_len = 16;
inline constexpr int bootcpucfg_m0_index = 0;
inline constexpr int bootcpucfg_d0_index = 1;
inline constexpr int bootcpucfg_lp_index = 2;
// Two words, boot2_pt_table_0 and boot2_pt_table_1.
inline constexpr int boot2_start_pos = 184;
inline constexpr int boot2_len = 8;
inline constexpr int flashcfg_table_start_pos = 192;
inline constexpr int flashcfg_table_len = 8;
// Three address and value pairs of 8 bytes, 24 in total; the patch_on_jump section has the same
// shape.
inline constexpr int patch_on_read_start_pos = 200;
inline constexpr int patch_on_read_len = 24;
inline constexpr int patch_on_jump_start_pos = 224;
inline constexpr int patch_on_jump_len = 24;
inline constexpr int rsvd_start_pos = 248;
inline constexpr int rsvd_len = 4;
// The CRC sits in the last word, so it can cover the 252 bytes before it.
inline constexpr int crc32_start_pos = 252;
inline constexpr int bootheader_len = 256;

// These checks stop the build when a section grows without its successors moving. They compare the
// constants only: offsets in clock_and_image_fields are literals and must be changed by hand to
// match. The clock section is not in the chain; its length, 20, stands in clock_para of
// kr530_module.h and has to end at bootcfg_start_pos, 100 + 20 = 120.
static_assert(bootcfg_start_pos + bootcfg_len == bootcpucfg_start_pos);
static_assert(bootcpucfg_start_pos + bootcpucfg_len == boot2_start_pos);
static_assert(boot2_start_pos + boot2_len == flashcfg_table_start_pos);
static_assert(flashcfg_table_start_pos + flashcfg_table_len == patch_on_read_start_pos);
static_assert(patch_on_read_start_pos + patch_on_read_len == patch_on_jump_start_pos);
static_assert(patch_on_jump_start_pos + patch_on_jump_len == rsvd_start_pos);
static_assert(rsvd_start_pos + rsvd_len == crc32_start_pos);
static_assert(crc32_start_pos + 4 == bootheader_len);

// Upper half of word 20: 32-bit address mode commands instead of the QPI JEDEC ID command.
inline constexpr auto word20_fields = std::to_array<BootHeaderField>({
    {"enter_32bits_addr_cmd", 20, 16, 8},
    {"exit_32bits_addr_clk", 20, 24, 8},
});

// Entries give name, byte offset of the word, lowest bit and width. The flag word is at 120 here,
// not at 116 as in layout A, and its 32 bits are all assigned. The sign, encrypt_type, key_sel,
// crc_ignore and hash_ignore bits keep their layout A positions, which lets loader_image.cpp use
// one set of flag masks for both layouts. Others do move: boot2_enable is bit 9 here but bit 19 on
// kr420, so a mask for such a field cannot be shared.
inline constexpr auto clock_and_image_fields = std::to_array<BootHeaderField>({
    {"clkcfg_magic_code", 100, 0, 32},
    {"xtal_type", 104, 0, 8},
    {"mcu_clk", 104, 8, 8},
    {"mcu_clk_div", 104, 16, 8},
    {"mcu_bclk_div", 104, 24, 8},
    {"mcu_pbclk_div", 108, 0, 8},
    {"emi_clk", 108, 8, 8},
    {"emi_clk_div", 108, 16, 8},
    {"flash_clk_type", 108, 24, 8},
    {"flash_clk_div", 112, 0, 8},
    {"wifipll_pu", 112, 8, 8},
    {"aupll_pu", 112, 16, 8},
    {"rsvd0", 112, 24, 8},
    {"clkcfg_crc32", 116, 0, 32},
    {"sign", 120, 0, 2},
    {"encrypt_type", 120, 2, 2},
    {"key_sel", 120, 4, 2},
    {"xts_mode", 120, 6, 1},
    {"aes_region_lock", 120, 7, 1},
    {"no_segment", 120, 8, 1},
    {"boot2_enable", 120, 9, 1},
    {"boot2_rollback", 120, 10, 1},
    {"cpu_master_id", 120, 11, 4},
    {"notload_in_bootrom", 120, 15, 1},
    {"crc_ignore", 120, 16, 1},
    {"hash_ignore", 120, 17, 1},
    {"power_on_mm", 120, 18, 1},
    {"em_sel", 120, 19, 3},
    {"cmds_en", 120, 22, 1},
    {"cmds_wrap_mode", 120, 23, 2},
    {"cmds_wrap_len", 120, 25, 4},
    {"icache_invalid", 120, 29, 1},
    {"dcache_invalid", 120, 30, 1},
    {"fpga_halt_release", 120, 31, 1},
    {"group_image_offset", 124, 0, 32},
    {"aes_region_len", 128, 0, 32},
    {"img_len_cnt", 132, 0, 32},
    {"hash_0", 136, 0, 32},
    {"hash_1", 140, 0, 32},
    {"hash_2", 144, 0, 32},
    {"hash_3", 148, 0, 32},
    {"hash_4", 152, 0, 32},
    {"hash_5", 156, 0, 32},
    {"hash_6", 160, 0, 32},
    {"hash_7", 164, 0, 32},
    {"m0_config_enable", 168, 0, 8},
    {"m0_halt_cpu", 168, 8, 8},
    {"m0_cache_enable", 168, 16, 1},
    {"m0_cache_wa", 168, 17, 1},
    {"m0_cache_wb", 168, 18, 1},
    {"m0_cache_wt", 168, 19, 1},
    {"m0_cache_way_dis", 168, 20, 4},
    {"m0_reserved", 168, 24, 8},
    {"m0_image_address_offset", 172, 0, 32},
    {"m0_boot_entry", 176, 0, 32},
    {"m0_msp_val", 180, 0, 32},
    {"boot2_pt_table_0", 184, 0, 32},
    {"boot2_pt_table_1", 188, 0, 32},
    {"flashCfgTableAddr", 192, 0, 32},
    {"flashCfgTableLen", 196, 0, 32},
    {"patch_read_addr0", 200, 0, 32},
    {"patch_read_value0", 204, 0, 32},
    {"patch_read_addr1", 208, 0, 32},
    {"patch_read_value1", 212, 0, 32},
    {"patch_read_addr2", 216, 0, 32},
    {"patch_read_value2", 220, 0, 32},
    {"patch_jump_addr0", 224, 0, 32},
    {"patch_jump_value0", 228, 0, 32},
    {"patch_jump_addr1", 232, 0, 32},
    {"patch_jump_value1", 236, 0, 32},
    {"patch_jump_addr2", 240, 0, 32},
    {"patch_jump_value2", 244, 0, 32},
    {"reserved", 248, 0, 32},
    {"crc32", 252, 0, 32},
});

// Every word of the 256-byte header is named.
inline constexpr auto bootheader_fields =
    join_fields(flashcfg_head_fields, word20_fields, flashcfg_tail_fields, clock_and_image_fields);

// kr530_values takes this table and family_member copies that record, so a change here reaches
// kr530, kr530mx and kr532rt together.
inline constexpr BootHeaderCfgKeys bootheader_cfg_keys{bootheader_fields, bootheader_len};

}  // namespace chipsupport::kr530
