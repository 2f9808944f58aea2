// The kr530mx chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"

namespace chipsupport::kr530mx {

extern const ChipSupportModule module;

}  // namespace chipsupport::kr530mx
