// The kr310 chip support module: layout A header, probe set A everywhere, no clock parameter block.
#include "chipsupport/kr310/kr310_module.h"

#include "chipsupport/probe_sets.h"

namespace chipsupport::kr310 {

constinit const ChipSupportModule module{
    "kr310",     bootheader_cfg_keys, probe_set_a,
    probe_set_a, probe_set_a,         {&encrypt_loader_bin_with<loader_family>},
    {nullptr},   {"", 0, 0},          true};

}  // namespace chipsupport::kr310
