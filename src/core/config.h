// The chip catalogue and the program identity, fixed at start by the branding switch.
//
// ENABLE_ZENTROP is on only in the branded edition (CMake option LOOM_BRANDED builds the
// `zentrop` module instead of the standard one). Everything here is read-only and may be read
// from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

extern const bool ENABLE_ZENTROP;

// Identity values of the edition in force.
const std::string& title();       // "Korvanti Hub Loom Desk" / "Zentrop Loom Desk"
const std::string& version();     // "1.4.1" / "1.3.7"
const std::string& back_color();  // "#B3DCFB" / "#E0E0E0"
const std::string& about_tool();  // rich text of the about box
const std::string& logo();        // window icon as base64 text; empty in the branded edition

// Branding word replacement applied to every log message, in order; empty in the standard
// edition.
const std::vector<std::pair<std::string, std::string>>& dict_replace();

// Progress bar style sheets (grey, green, red, orange filled part).
extern const char* const DEFAULT_STYLE;
extern const char* const SUCCESS_STYLE;
extern const char* const ERROR_STYLE;
extern const char* const WARN_STYLE;

struct ChipIds {
    std::string chip_name;
    std::string chip_type;
    bool operator==(const ChipIds&) const = default;
};

struct ChipRevision {
    std::string chip_type;
    std::string revision;  // "a0" or "a1"
};

// Selector names of the graphical program, in selector order (branded: "KR310/314" only).
const std::vector<std::string>& list_chip_gui();
// Selector names offered by the flash OTP page.
const std::vector<std::string>& list_chip_otp();
// Selector names for which the download page hides encryption and signing.
const std::vector<std::string>& list_chip_no_encrypt();
// Index of the download page's preselected entry in list_chip_gui() (the sixth, "KR532RT", in
// the standard edition; 0 in the branded one).
std::size_t default_chip_gui_index();

// Selector name -> (chip name, chip type).
const std::map<std::string, ChipIds>& dict_chip_gui();
// Upper-case command-line chip name -> (chip name, chip type).
const std::map<std::string, ChipIds>& dict_chip_cmd();
// The command-line lookup with the user's text converted to upper case; nullopt when unknown.
std::optional<ChipIds> chip_from_cmd_name(std::string_view user_text);
// Boot information signature (8 lower-case hex digits) -> (chip type, revision), table order.
const std::vector<std::pair<std::string, ChipRevision>>& dict_chip_version();

// (chip type, revision) of the first signature of dict_chip_version() contained in the text;
// (nullopt, nullopt) when none is.
std::pair<std::optional<std::string>, std::optional<std::string>> get_chip_type_and_ver(
    std::string_view bootinfo);

// Default of the command line's --chipname: "kr310" in the branded edition, none otherwise.
std::optional<std::string> default_cmd_chipname();

}  // namespace config
