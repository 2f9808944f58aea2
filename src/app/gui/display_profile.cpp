// Display profile table and window size rule.
#include "app/gui/display_profile.h"

#include <algorithm>
#include <map>

namespace desk {

namespace {

// Turns the platform name and the screen height into fonts, style sheets and sizes by table lookup
// and integer arithmetic, without keeping state between calls. choose_display_profile finds the
// height's band and reads that row of the platform's table. main_window_size works with thresholds
// of its own, 900, 1400 and 2000, so a change to the bands does not move it. The style sheet
// builders paste the family name in as given, so closest_family has to be applied before them.
SizeBand band_of(int h) {
    if (h >= 2000) {
        return SizeBand::large;
    }
    return h >= 1440 ? SizeBand::medium : SizeBand::small;
}

}  // namespace

DisplayProfile choose_display_profile(const std::string& system, int screen_height) {
    DisplayProfile p;
    // Leaves early with fixed values: the given height is ignored, and both pixel sizes stay at 0.
    if (system == "Darwin") {
        p.screen_height = 1080;
        p.band = SizeBand::small;
        p.small = p.small_bold = {"Arial", 12, false};
        p.large_bold = {"Arial", 14, false};
        p.window_family = "Arial";
        p.log_family = "Consolas";
        p.log_white_background = true;
        return p;
    }
    const bool windows = system == "Windows";
    p.screen_height = screen_height;
    p.band = band_of(screen_height);
    struct Row {
        int small, large, window_px, log_px;
    };
    static const std::map<SizeBand, Row> windows_rows = {{SizeBand::large, {6, 9, 22, 22}},
                                                         {SizeBand::medium, {12, 14, 16, 16}},
                                                         {SizeBand::small, {9, 12, 0, 0}}};
    static const std::map<SizeBand, Row> linux_rows = {{SizeBand::large, {6, 9, 22, 22}},
                                                       {SizeBand::medium, {12, 14, 16, 16}},
                                                       {SizeBand::small, {9, 12, 12, 14}}};
    // Any name but "Windows" reaches the Linux table here. Both tables need a row for each
    // SizeBand, since at() throws on a missing key. Only the small rows differ: 0 pixels on
    // Windows, which leaves the size out of the style sheet, against 12 and 14 on Linux.
    const Row& row = (windows ? windows_rows : linux_rows).at(p.band);
    p.small = {"Arial", row.small, false};
    p.small_bold = {"Arial", row.small, true};
    p.large_bold = {"Arial", row.large, true};
    p.window_family = windows ? "Arial" : "Ubuntu Light";
    p.log_family = windows ? "Consolas" : "Ubuntu Mono";
    p.window_px = row.window_px;
    p.log_px = row.log_px;
    return p;
}

WindowSize main_window_size(const std::string& system, int h) {
    if (system == "Darwin") {
        return {1280, 720};
    }
    // A height of 768 gives 768 * 16 / 10 = 1228 by 768 * 9 / 10 = 691.
    if (h < 900) {
        // A laptop screen: 70 % of its height cannot hold a page and a readable log, so the
        // window takes 90 % of it (the rest is the desktop's panel and the window frame).
        return {h * 16 / 10, h * 9 / 10};
    }
    // r and the aspect in thousandths, so that 1400 x 0.56 is exactly 784 and not 783.99...
    const long r = h >= 2000 ? 490 : (h >= 1400 ? 560 : 700);
    const long aspect = h >= 1400 ? 1700 : 1600;
    // Multiplying before dividing drops the fraction only once: 1440 * 560 / 1000 is 806, from
    // 806.4.
    const long height = h * r / 1000;
    const long width = h * r * aspect / 1000000;
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::string closest_family(const std::string& wanted, const std::vector<std::string>& installed) {
    static const std::map<std::string, std::vector<std::string>> stand_ins = {
        {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"Ubuntu Light", {"Ubuntu", "Liberation Sans", "DejaVu Sans", "Noto Sans"}},
        {"Ubuntu Mono", {"Liberation Mono", "DejaVu Sans Mono", "Noto Mono"}},
        {"Consolas", {"Ubuntu Mono", "Liberation Mono", "DejaVu Sans Mono", "Noto Mono"}}};
    auto has = [&](const std::string& family) {
        return std::find(installed.begin(), installed.end(), family) != installed.end();
    };
    if (has(wanted)) {
        return wanted;
    }
    // The first installed name in list order wins: with only DejaVu Sans and Arimo present,
    // "Arial" becomes "Arimo". Names are compared exactly, including case.
    if (auto it = stand_ins.find(wanted); it != stand_ins.end()) {
        for (const auto& family : it->second) {
            if (has(family)) {
                return family;
            }
        }
    }
    return wanted;
}

std::string window_style_sheet(const std::string& family, int px) {
    std::string sheet = "font-family: \"" + family + "\";";
    // Each declaration ends in a semicolon, so that log_style_sheet can append its own to the
    // result.
    if (px > 0) {
        sheet += " font-size: " + std::to_string(px) + "px;";
    }
    return sheet;
}

std::string log_style_sheet(const std::string& family, int px, bool white_background) {
    std::string sheet = window_style_sheet(family, px);
    if (white_background) {
        sheet += " background-color: white;";
    }
    return sheet;
}

}  // namespace desk
