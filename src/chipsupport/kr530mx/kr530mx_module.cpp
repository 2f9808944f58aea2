// The kr530mx chip support module: the kr530 family record; the flash pin lies in word 20.
#include "chipsupport/kr530mx/kr530mx_module.h"

#include "chipsupport/kr530/kr530_module.h"

namespace chipsupport::kr530mx {

constinit const ChipSupportModule module =
    kr530::family_member("kr530mx", "530m_load_boot_header", {.word_at = 20, .shift = 5});

}  // namespace chipsupport::kr530mx
