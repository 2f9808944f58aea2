// Boot header of kr420e: the kr420 fields, flash table and patch words, CRC at 236 (240 bytes).
#pragma once

#include <array>

#include "chipsupport/kr420/kr420_bootheader.h"

namespace chipsupport::kr420e {

// Assembles the kr420e header table from layout A, the kr420 boot2 fields and the words from 172
// on. Entries give name, byte offset of the word, lowest bit and width.
inline constexpr auto extra_fields = std::to_array<BootHeaderField>({
    {"flashCfgTableAddr", 172, 0, 32},
    {"flashCfgTableLen", 176, 0, 32},
    {"patch_read_addr0", 180, 0, 32},
    {"patch_read_value0", 184, 0, 32},
    {"patch_read_addr1", 188, 0, 32},
    {"patch_read_value1", 192, 0, 32},
    {"patch_read_addr2", 196, 0, 32},
    {"patch_read_value2", 200, 0, 32},
    {"patch_jump_addr0", 204, 0, 32},
    {"patch_jump_value0", 208, 0, 32},
    {"patch_jump_addr1", 212, 0, 32},
    {"patch_jump_value1", 216, 0, 32},
    {"patch_jump_addr2", 220, 0, 32},
    {"patch_jump_value2", 224, 0, 32},
    {"reserved1", 228, 0, 32},
    {"reserved2", 232, 0, 32},
    {"crc32", 236, 0, 32},
});

// kr420::bootheader_fields cannot serve as the base: it puts crc32 at 172, where this header has
// flashCfgTableAddr.
inline constexpr auto bootheader_fields =
    join_fields(kr310::layout_a_fields, kr420::boot2_fields, extra_fields);

// The CRC word ends the header: 236 + 4 = 240.
inline constexpr int bootheader_len = 240;

inline constexpr BootHeaderCfgKeys bootheader_cfg_keys{bootheader_fields, bootheader_len};

}  // namespace chipsupport::kr420e
