// The standard edition: own identity, every chip, no branding word replacement.
#include "core/config.h"
#include "core/edition.h"

namespace config {

// The extern declaration in config.h gives this constant external linkage; without that include it
// would be private to this file.
const bool ENABLE_ZENTROP = false;

// Built on the first call, so it is complete even for a caller running during static
// initialisation.
const Edition& edition() {
    // The initialisers must keep the order of Edition's members. Index 5 picks "KR532RT", so it
    // has to change along with the chip list.
    static const Edition e{
        .title = "Korvanti Hub Loom Desk",
        .version = LOOM_VERSION,
        .back_color = "#B3DCFB",
        .about_tool =
            "<b>Korvanti Hub Loom Desk</b><br>"
            "Flash, efuse and flash OTP programming for the KR chip family<br>"
            "Version " LOOM_VERSION,
        .logo =
            "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAARklEQVR42mOQj5//"
            "fyAxw6BxwOY7v+mKRx0w6gCiHYAt5Y46YNQBow4YdcCoA0YdMOAOIAWPOmDUAaNtwlEHDB0HjNjeMQDIuP+"
            "5q830KAAAAABJRU5ErkJggg==",
        .list_chip_gui = {"KR310/314", "KR420/424/426", "KR420E/424E", "KR530/532", "KR530MX",
                          "KR532RT"},
        .default_chip_gui_index = 5,
        .dict_replace = {},
        .default_cmd_chipname = std::nullopt,
    };
    return e;
}

}  // namespace config
