// The kr420e chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr420e/kr420e_bootheader.h"
#include "chipsupport/loader_image.h"

namespace chipsupport::kr420e {

extern const ChipSupportModule module;

// 240-byte header; encryption also sets the key selector; the hash covers the signed data
// (IV block, then the body when signing).
inline constexpr LoaderImageFamily loader_family{
    &bootheader_cfg_keys, flag_encrypt_bit0 | flag_key_sel_bit0, true, false};

}  // namespace chipsupport::kr420e
