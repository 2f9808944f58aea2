// Boot header of kr420: layout A plus the second-stage boot fields (176 bytes).
#pragma once

#include <array>

#include "chipsupport/kr310/kr310_bootheader.h"

namespace chipsupport::kr420 {

// Also part of the kr420e header.
inline constexpr auto boot2_fields = std::to_array<BootHeaderField>({
    {"boot2_enable", 116, 19, 1},
    {"boot2_rollback", 116, 20, 1},
    {"boot2_pt_table_0", 164, 0, 32},
    {"boot2_pt_table_1", 168, 0, 32},
});

inline constexpr auto bootheader_fields = join_fields(
    kr310::layout_a_fields, boot2_fields, std::array<BootHeaderField, 1>{{{"crc32", 172, 0, 32}}});

inline constexpr int bootheader_len = 176;

inline constexpr BootHeaderCfgKeys bootheader_cfg_keys{bootheader_fields, bootheader_len};

}  // namespace chipsupport::kr420
