// The kr530 chip support module: 256-byte header, probe sets A (J-Link, OpenOCD) and C (CK-Link).
#include "chipsupport/kr530/kr530_module.h"

namespace chipsupport::kr530 {

constinit const ChipSupportModule module = kr530_values;

}  // namespace chipsupport::kr530
