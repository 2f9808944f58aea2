// The kr420e chip support module: 240-byte header, probe set B, clock block from BOOTHEADER_CFG.
#include "chipsupport/kr420e/kr420e_module.h"

#include "chipsupport/probe_sets.h"

namespace chipsupport::kr420e {

constinit const ChipSupportModule module{"kr420e",    bootheader_cfg_keys,
                                         probe_set_b, probe_set_b,
                                         probe_set_b, {&encrypt_loader_bin_with<loader_family>},
                                         {nullptr},   {"BOOTHEADER_CFG", 100, 16},
                                         true};

}  // namespace chipsupport::kr420e
