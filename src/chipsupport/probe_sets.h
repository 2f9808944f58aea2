// The three groups of debug probe addresses that chip modules share (sets A, B and C).
#pragma once

#include "chipsupport/chip_support_module.h"

namespace chipsupport {

// kr310 on every probe; kr530/kr530mx/kr532rt on J-Link and OpenOCD.
inline constexpr ProbeLoadCfg probe_set_a{"4201BFF0", "4201C000", "22010000",
                                          "RISC-V",   0,          "22010000"};
// kr420 and kr420e on every probe.
inline constexpr ProbeLoadCfg probe_set_b{"4202BFF0", "4202C000", "22010000",
                                          "RISC-V",   0,          "22010000"};
// kr530/kr530mx/kr532rt on CK-Link.
inline constexpr ProbeLoadCfg probe_set_c{"2204BBEC", "2204CC88", "22010000",
                                          "RISC-V",   0,          "22010000"};

}  // namespace chipsupport
