// Boot header layout A (176 bytes), the base of the kr310, kr420 and kr420e headers.
#pragma once

#include <array>

#include "chipsupport/flashcfg_fields.h"

namespace chipsupport::kr310 {

// Upper half of word 20: the QPI JEDEC ID command and its dummy clocks.
inline constexpr auto word20_fields = std::to_array<BootHeaderField>({
    {"qpi_jedecid_cmd", 20, 16, 8},
    {"qpi_jedecid_dmy_clk", 20, 24, 8},
});

inline constexpr auto clock_and_image_fields = std::to_array<BootHeaderField>({
    {"clkcfg_magic_code", 100, 0, 32},
    {"xtal_type", 104, 0, 8},
    {"pll_clk", 104, 8, 8},
    {"hclk_div", 104, 16, 8},
    {"bclk_div", 104, 24, 8},
    {"flash_clk_type", 108, 0, 8},
    {"flash_clk_div", 108, 8, 8},
    {"clkcfg_crc32", 112, 0, 32},
    {"sign", 116, 0, 2},
    {"encrypt_type", 116, 2, 2},
    {"key_sel", 116, 4, 2},
    {"no_segment", 116, 8, 1},
    {"cache_enable", 116, 9, 1},
    {"notload_in_bootrom", 116, 10, 1},
    {"aes_region_lock", 116, 11, 1},
    {"cache_way_disable", 116, 12, 4},
    {"crc_ignore", 116, 16, 1},
    {"hash_ignore", 116, 17, 1},
    {"img_len", 120, 0, 32},
    {"bootentry", 124, 0, 32},
    {"img_start", 128, 0, 32},
    {"hash_0", 132, 0, 32},
    {"hash_1", 136, 0, 32},
    {"hash_2", 140, 0, 32},
    {"hash_3", 144, 0, 32},
    {"hash_4", 148, 0, 32},
    {"hash_5", 152, 0, 32},
    {"hash_6", 156, 0, 32},
    {"hash_7", 160, 0, 32},
});

// Every field of layout A except the header CRC, whose place differs between the chips that
// build on this layout. The words at 164 and 168 are unnamed here.
inline constexpr auto layout_a_fields =
    join_fields(flashcfg_head_fields, word20_fields, flashcfg_tail_fields, clock_and_image_fields);

inline constexpr auto bootheader_fields =
    join_fields(layout_a_fields, std::array<BootHeaderField, 1>{{{"crc32", 172, 0, 32}}});

inline constexpr int bootheader_len = 176;

inline constexpr BootHeaderCfgKeys bootheader_cfg_keys{bootheader_fields, bootheader_len};

}  // namespace chipsupport::kr310
