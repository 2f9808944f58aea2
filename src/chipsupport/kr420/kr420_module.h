// The kr420 chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr420/kr420_bootheader.h"
#include "chipsupport/loader_image.h"

namespace chipsupport::kr420 {

extern const ChipSupportModule module;

// 176-byte header; encryption also sets the key selector; the hash covers the signed data
// (IV block, then the body when signing).
inline constexpr LoaderImageFamily loader_family{
    &bootheader_cfg_keys, flag_encrypt_bit0 | flag_key_sel_bit0, true, false};

// The four "memory_write" frames (48 bytes) sent instead of "run_image" on kr420: they point the
// chip at the loaded RAM image and restart it there.
Bytes img_load_create_predata_before_run_img();

}  // namespace chipsupport::kr420
