// Display profile bands, the main window's size rule and the font stand-ins.
#include <QTabWidget>

#include "app/gui/display_profile.h"
#include "app/gui/log_sink.h"
#include "app/gui/main_window.h"
#include "core/config.h"
#include "gui_fixture.h"

namespace {

using desk::SizeBand;
using desk::WindowSize;

struct SizeCase {
    const char* system;
    int height;
    WindowSize expected;
};

class WindowSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizeTable, HeightTimesRatioFractionsDropped) {
    EXPECT_EQ(desk::main_window_size(GetParam().system, GetParam().height), GetParam().expected);
}

// At 1080 a width ratio of 1.12 gives 1209.6, cut to 1209; at 1399 it gives 1566.88, cut to 1566.
// From 1400 on a smaller ratio applies, so the window at 1400 is narrower than at 1399. Darwin
// gets 1280 by 720 even at 2160.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSizeTable,
    ::testing::Values(SizeCase{"Windows", 2160, {1799, 1058}},
                      SizeCase{"Linux", 2160, {1799, 1058}}, SizeCase{"Windows", 1080, {1209, 756}},
                      SizeCase{"Linux", 1400, {1332, 784}}, SizeCase{"Linux", 1399, {1566, 979}},
                      SizeCase{"Linux", 1440, {1370, 806}}, SizeCase{"Darwin", 2160, {1280, 720}}));

// The point sizes and the pixel sizes are separate values and do not follow one another: the small
// band has different ones per system.
struct ProfileCase {
    const char* system;
    int height;
    SizeBand band;
    int small_points;
    int large_points;
    const char* window_family;
    int window_px;
    const char* log_family;
    int log_px;
};

class ProfileTable : public ::testing::TestWithParam<ProfileCase> {};

// The bands do not depend on height alone: Darwin at 2160 is in the small band, yet with the point
// sizes 12 and 14 where the other systems have 9 and 12 there.
TEST_P(ProfileTable, FontsAndSheetsOfTheBand) {
    const auto& c = GetParam();
    const auto p = desk::choose_display_profile(c.system, c.height);
    EXPECT_EQ(p.band, c.band);
    EXPECT_EQ(p.small.points, c.small_points);
    EXPECT_EQ(p.large_bold.points, c.large_points);
    EXPECT_EQ(p.window_family, c.window_family);
    EXPECT_EQ(p.window_px, c.window_px);
    EXPECT_EQ(p.log_family, c.log_family);
    EXPECT_EQ(p.log_px, c.log_px);
}

// 1400 pixels: the middle window size rule (above) but the fonts of the lowest band.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileTable,
    ::testing::Values(
        ProfileCase{"Windows", 2160, SizeBand::large, 6, 9, "Arial", 22, "Consolas", 22},
        ProfileCase{"Linux", 1440, SizeBand::medium, 12, 14, "Ubuntu Light", 16, "Ubuntu Mono", 16},
        ProfileCase{"Linux", 1400, SizeBand::small, 9, 12, "Ubuntu Light", 12, "Ubuntu Mono", 14},
        ProfileCase{"Windows", 1080, SizeBand::small, 9, 12, "Arial", 0, "Consolas", 0},
        ProfileCase{"Darwin", 2160, SizeBand::small, 12, 14, "Arial", 0, "Consolas", 0}));

TEST(DisplayProfile, MacLogIsWhiteAndNothingBold) {
    const auto p = desk::choose_display_profile("Darwin", 1440);
    // The profile reports 1080 although 1440 was passed in, so code that reads the height from the
    // profile does not see the real screen.
    EXPECT_EQ(p.screen_height, 1080);
    EXPECT_FALSE(p.large_bold.bold);
    // The sheet is built from the profile's own values, so this checks the background flag and the
    // sheet together.
    EXPECT_NE(desk::log_style_sheet(p.log_family, p.log_px, p.log_white_background)
                  .find("background-color: white"),
              std::string::npos);
}

// The installed families are passed in, so the result does not depend on the fonts of the machine
// running the test.
struct FamilyCase {
    const char* wanted;
    std::vector<std::string> installed;
    const char* expected;
};

class FamilyTable : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTable, InstalledOrClosestStandIn) {
    EXPECT_EQ(desk::closest_family(GetParam().wanted, GetParam().installed), GetParam().expected);
}

// An exact match wins even when it is listed second. Otherwise a fixed-width family gets a
// fixed-width replacement: "DejaVu Sans Mono" is taken although "DejaVu Sans" comes first. With
// nothing installed the wanted name comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyTable,
    ::testing::Values(FamilyCase{"Ubuntu Mono", {"DejaVu Sans Mono", "Ubuntu Mono"}, "Ubuntu Mono"},
                      FamilyCase{
                          "Ubuntu Mono", {"DejaVu Sans", "DejaVu Sans Mono"}, "DejaVu Sans Mono"},
                      FamilyCase{"Arial", {"DejaVu Sans", "Liberation Sans"}, "Liberation Sans"},
                      FamilyCase{"Consolas", {"Ubuntu Mono"}, "Ubuntu Mono"},
                      FamilyCase{"Ubuntu Light", {}, "Ubuntu Light"}));

// The main window takes the size rule of its screen height, its title, and the three tabs.
TEST_F(GuiTest, MainWindowSizeTitleAndTabs) {
    // Declared outside the loop so that it outlives each of the three windows built with it.
    desk::RedirectText sink(nullptr);
    for (const auto& [height, size] :
         {std::pair{2160, WindowSize{1799, 1058}}, std::pair{1400, WindowSize{1332, 784}},
          std::pair{1080, WindowSize{1209, 756}}}) {
        desk::MainWindow window(services(height), sink);
        // The outer parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        EXPECT_EQ((WindowSize{window.width(), window.height()}), size) << height;
        EXPECT_EQ(window.windowTitle().toStdString(), config::title() + " " + config::version());
        // The icon must be missing exactly when the configuration has no logo, so the test holds
        // for both kinds of build.
        EXPECT_EQ(window.windowIcon().isNull(), config::logo().empty());
        // Stops here if the count is wrong, since the lines below ask for the tabs by index. The
        // spaces around the titles are part of the text.
        ASSERT_EQ(window.tabs()->count(), 3);
        EXPECT_EQ(window.tabs()->tabText(0), "   Flash Download   ");
        EXPECT_EQ(window.tabs()->tabText(1), "   Flash Utils   ");
        EXPECT_EQ(window.tabs()->tabText(2), "   Flash Otp   ");
    }
}

}  // namespace
