// The kr530 chip support module: 256-byte header, probe sets A (J-Link, OpenOCD) and C (CK-Link).
#include "chipsupport/kr530/kr530_module.h"

#include "chipsupport/probe_sets.h"

namespace chipsupport::kr530 {

constinit const ChipSupportModule module{"kr530",     bootheader_cfg_keys,
                                         probe_set_a, probe_set_c,
                                         probe_set_a, {&encrypt_loader_bin_with<loader_family>},
                                         {nullptr},   clock_para};

}  // namespace chipsupport::kr530
