// The kr310 chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr310/kr310_bootheader.h"
#include "chipsupport/loader_image.h"

namespace chipsupport::kr310 {

extern const ChipSupportModule module;

// 176-byte header; encryption leaves the key selector alone; the hash covers the signed data
// (IV block, then the body when signing).
inline constexpr LoaderImageFamily loader_family{&bootheader_cfg_keys, flag_encrypt_bit0, true,
                                                 true};

}  // namespace chipsupport::kr310
