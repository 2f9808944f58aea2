// The display profile of LoomDesk: fonts, style sheets and page sizes chosen once at start-up
// from the platform and the screen height, and the main window's size rule.
#pragma once

#include <string>
#include <vector>

namespace desk {

// The page layout band of a screen height H: large for H >= 2000, medium for 1440 <= H < 2000,
// small below (macOS always counts as 1080).
enum class SizeBand { large, medium, small };

struct FontSpec {
    std::string family;
    int points = 0;
    bool bold = false;
};

struct DisplayProfile {
    int screen_height = 1080;  // H as the profile takes it
    SizeBand band = SizeBand::small;
    FontSpec small, small_bold, large_bold;  // large bold: the progress bars
    std::string window_family;               // window style sheet
    int window_px = 0;                       // 0: the sheet sets no size
    std::string log_family;                  // log style sheet
    int log_px = 0;
    bool log_white_background = false;
};

// `system` is "Windows", "Linux" or "Darwin".
DisplayProfile choose_display_profile(const std::string& system, int screen_height);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
// Windows and Linux: height H*r, width H*r*1.7 (1.6 in the lowest band), with r = 0.49 from
// 2000 pixels, 0.56 from 1400 and 0.7 below; fractions dropped. Below 900 pixels (laptops) the
// height is 0.9 H and the width 1.6 H. macOS: 1280 x 720.
WindowSize main_window_size(const std::string& system, int screen_height);

// The family itself when installed, else the closest installed stand-in (metric-compatible
// families first), else the family unchanged so that the font system picks its default.
std::string closest_family(const std::string& wanted, const std::vector<std::string>& installed);

// The style sheets of the profile, with families already resolved by the caller.
std::string window_style_sheet(const std::string& family, int px);
std::string log_style_sheet(const std::string& family, int px, bool white_background);

}  // namespace desk
