// The kr532rt chip support module: the kr530 family record with the kr530 flash pin place.
#include "chipsupport/kr532rt/kr532rt_module.h"

#include "chipsupport/kr530/kr530_module.h"

namespace chipsupport::kr532rt {

constinit const ChipSupportModule module =
    kr530::family_member("kr532rt", "532r_load_boot_header", {.word_at = 8, .shift = 14});

}  // namespace chipsupport::kr532rt
