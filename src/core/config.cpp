// The chip catalogue: selector and command-line chip names, boot information signatures.
#include "core/config.h"

#include "core/edition.h"
#include "core/text_util.h"

namespace config {

// The four bar styles differ only in the colour of the filled part.
#define LOOM_BAR_STYLE(colour)                                                          \
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; } " \
    "QProgressBar::chunk { background-color: " colour "; width: 1px; margin: 0.1px; }"

// The macro joins adjacent literals, so the colour must itself be a string literal.
const char* const DEFAULT_STYLE = LOOM_BAR_STYLE("grey");
const char* const SUCCESS_STYLE = LOOM_BAR_STYLE("green");
const char* const ERROR_STYLE = LOOM_BAR_STYLE("red");
const char* const WARN_STYLE = LOOM_BAR_STYLE("orange");
#undef LOOM_BAR_STYLE

// This and the accessors like it return references into the one Edition object, which stay valid
// until the program exits.
const std::string& title() {
    return edition().title;
}
const std::string& version() {
    return edition().version;
}
const std::string& back_color() {
    return edition().back_color;
}
const std::string& about_tool() {
    return edition().about_tool;
}
const std::string& logo() {
    return edition().logo;
}

const std::vector<std::pair<std::string, std::string>>& dict_replace() {
    return edition().dict_replace;
}

const std::vector<std::string>& list_chip_gui() {
    return edition().list_chip_gui;
}

// Entries here and in list_chip_no_encrypt() are spelled exactly like the keys of dict_chip_gui().
const std::vector<std::string>& list_chip_otp() {
    static const std::vector<std::string> list{"KR530MX", "KR532RT"};
    return list;
}

const std::vector<std::string>& list_chip_no_encrypt() {
    static const std::vector<std::string> list{"KR530/532", "KR420E/424E", "KR530MX", "KR532RT"};
    return list;
}

std::size_t default_chip_gui_index() {
    return edition().default_chip_gui_index;
}

// One label can cover several chips: "KR420/424/426" gives kr420. The map sorts by key, so the
// selector's order has to come from list_chip_gui().
const std::map<std::string, ChipIds>& dict_chip_gui() {
    static const std::map<std::string, ChipIds> dict{
        {"KR310/314", {"kr310", "kr310"}},     {"KR420/424/426", {"kr420", "kr420"}},
        {"KR420E/424E", {"kr420e", "kr420e"}}, {"KR530/532", {"kr530", "kr530"}},
        {"KR530MX", {"kr530mx", "kr530mx"}},   {"KR532RT", {"kr532rt", "kr532rt"}},
    };
    return dict;
}

// Keys are single names, not the selector's labels, and must be upper case because
// chip_from_cmd_name() converts its text before the search.
const std::map<std::string, ChipIds>& dict_chip_cmd() {
    static const std::map<std::string, ChipIds> dict{
        {"KR310", {"kr310", "kr310"}},       {"KR420", {"kr420", "kr420"}},
        {"KR420E", {"kr420e", "kr420e"}},    {"KR530", {"kr530", "kr530"}},
        {"KR530MX", {"kr530mx", "kr530mx"}}, {"KR532RT", {"kr532rt", "kr532rt"}},
    };
    return dict;
}

// "kr530mx" is looked up as "KR530MX" and found; "KR530/532" is a selector label and gives
// nullopt.
std::optional<ChipIds> chip_from_cmd_name(std::string_view user_text) {
    auto it = dict_chip_cmd().find(korv_utils::to_upper(user_text));
    if (it == dict_chip_cmd().end()) {
        return std::nullopt;
    }
    return it->second;
}

// In the kr530, kr532rt and kr530mx rows the first two digits tell the revision (01 is a0, 02 is
// a1) and the other six the chip.
const std::vector<std::pair<std::string, ChipRevision>>& dict_chip_version() {
    static const std::vector<std::pair<std::string, ChipRevision>> dict{
        {"01000000", {"kr310", "a0"}},   {"01002004", {"kr420", "a0"}},
        {"01003005", {"kr530", "a0"}},   {"02003005", {"kr530", "a1"}},
        {"01d03005", {"kr532rt", "a0"}}, {"02d03005", {"kr532rt", "a1"}},
        {"01a03005", {"kr530mx", "a0"}}, {"02a03005", {"kr530mx", "a1"}},
    };
    return dict;
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_chip_type_and_ver(
    std::string_view bootinfo) {
    // The signature may stand anywhere in the text, but case counts: text holding "02d03005" gives
    // kr532rt and a1, while "02D03005" matches nothing. If several signatures occur, the earlier
    // table row wins, not the earlier position in the text.
    for (const auto& [signature, chip] : dict_chip_version()) {
        if (bootinfo.find(signature) != std::string_view::npos) {
            return {chip.chip_type, chip.revision};
        }
    }
    return {std::nullopt, std::nullopt};
}

std::optional<std::string> default_cmd_chipname() {
    return edition().default_cmd_chipname;
}

}  // namespace config
