// The branded edition: identity, single chip and the word replacement in every log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/korv_log.h"

TEST(BrandedEdition, Identity) {
    EXPECT_TRUE(config::ENABLE_ZENTROP);
    EXPECT_EQ(config::title(), "Zentrop Loom Desk");
    EXPECT_EQ(config::version(), "1.3.7");
    EXPECT_EQ(config::back_color(), "#E0E0E0");
    EXPECT_EQ(config::about_tool(), "<b>Zentrop Loom Desk</b>");
    EXPECT_TRUE(config::logo().empty());
    EXPECT_EQ(config::list_chip_gui(), std::vector<std::string>{"KR310/314"});
    EXPECT_EQ(config::default_cmd_chipname(), "kr310");
}

TEST(BrandedEdition, LogLinesCarryTheReplacedWords) {
    std::vector<std::string> lines;
    korv_utils::set_output_hook([&](std::string_view l) { lines.emplace_back(l); });
    korv_utils::printf("KORV INTERFACE HAS NO COM PORT");
    korv_utils::printf("chip KR530 on korv_", "kr530");
    korv_utils::set_output_hook({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" - ZT INTERFACE HAS NO COM PORT"), std::string::npos) << lines[0];
    // "korv" goes before "kr", so "korv_" becomes "zt_", not "zorv_".
    EXPECT_NE(lines[1].find(" - chip ZT530 on zt_zt530"), std::string::npos) << lines[1];
}
