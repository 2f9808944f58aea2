// The kr532rt chip support module.
#pragma once

#include "chipsupport/chip_support_module.h"

namespace chipsupport::kr532rt {

extern const ChipSupportModule module;

}  // namespace chipsupport::kr532rt
