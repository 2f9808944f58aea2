// The kr530 chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr530/kr530_bootheader.h"
#include "chipsupport/loader_image.h"

namespace chipsupport::kr530 {

extern const ChipSupportModule module;

// 256-byte header, shared with kr530mx and kr532rt; the hash covers the body alone.
inline constexpr LoaderImageFamily loader_family{&bootheader_cfg_keys, flag_encrypt_bit0, false,
                                                 false};

// The clock parameter block of the 256-byte family: bytes 100-119 of the group 0 header.
inline constexpr ClockParaCfg clock_para{"BOOTHEADER_GROUP0_CFG", clock_start_pos, 20};

}  // namespace chipsupport::kr530
