// The kr530mx chip support module: the kr530 header, probes and loader family under its own name.
#include "chipsupport/kr530mx/kr530mx_module.h"

#include "chipsupport/kr530/kr530_module.h"
#include "chipsupport/probe_sets.h"

namespace chipsupport::kr530mx {

constinit const ChipSupportModule module{
    "kr530mx",   kr530::bootheader_cfg_keys,
    probe_set_a, probe_set_c,
    probe_set_a, {&encrypt_loader_bin_with<kr530::loader_family>},
    {nullptr},   kr530::clock_para};

}  // namespace chipsupport::kr530mx
