// The branded edition for Zentrop: its identity, one chip, and the product word replacement.
#include "core/config.h"
#include "core/edition.h"

namespace config {

const bool ENABLE_ZENTROP = true;

const Edition& edition() {
    static const Edition e{
        .title = "Zentrop Loom Desk",
        .version = "1.3.7",
        .back_color = "#E0E0E0",
        .about_tool = "<b>Zentrop Loom Desk</b>",
        .logo = "",
        .list_chip_gui = {"KR310/314"},
        .default_chip_gui_index = 0,
        .dict_replace = {{"korv", "zt"}, {"KORV", "ZT"}, {"kr", "zt"}, {"KR", "ZT"}},
        .default_cmd_chipname = "kr310",
    };
    return e;
}

}  // namespace config
