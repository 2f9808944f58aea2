// The chip catalogue of the standard edition.
#include <gtest/gtest.h>

#include "core/config.h"

using namespace config;

// Checks the chip catalogue lookups and the standard edition's identity values against fixed
// expectations. Names, boot info signatures and selector lists go through their lookup functions,
// and an unknown input has to come back empty rather than as some default chip.
TEST(ChipCatalogue, CommandLineNamesAreCaseInsensitive) {
    for (const char* name : {"kr530mx", "KR530MX", "Kr530Mx"}) {
        SCOPED_TRACE(name);
        auto chip = chip_from_cmd_name(name);
        ASSERT_TRUE(chip);
        EXPECT_EQ(*chip, (ChipIds{"kr530mx", "kr530mx"}));
    }
    // A name that lacks only its last letters must miss, so the lookup has to compare the whole
    // word and not a prefix.
    EXPECT_FALSE(chip_from_cmd_name("kr530m"));
    EXPECT_FALSE(chip_from_cmd_name(""));
    EXPECT_EQ(dict_chip_cmd().size(), 6u);
}

TEST(ChipCatalogue, SignatureLookup) {
    struct {
        const char* bootinfo;
        std::optional<std::string> type;
        std::optional<std::string> revision;
    } cases[] = {
        {"02a03005", "kr530mx", "a1"},
        {"01000000", "kr310", "a0"},
        {"00000000", std::nullopt, std::nullopt},
        {"01002004", "kr420", "a0"},
        {"02d03005", "kr532rt", "a1"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootinfo);
        auto [type, rev] = get_chip_type_and_ver(c.bootinfo);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(rev, c.revision);
    }
}

TEST(ChipCatalogue, EverySelectorNameMapsToAChip) {
    // The selector lists and the dictionary are separate, so a name added to a list without a
    // dictionary entry fails here.
    for (const auto& name : list_chip_gui()) {
        EXPECT_TRUE(dict_chip_gui().count(name)) << name;
    }
    for (const auto& name : list_chip_otp()) {
        EXPECT_TRUE(dict_chip_gui().count(name)) << name;
    }
}

TEST(StandardEdition, IdentityAndNoReplacement) {
    // The values below hold for the standard edition only, so a build with ENABLE_ZENTROP set
    // skips them instead of failing.
    if (ENABLE_ZENTROP) {
        GTEST_SKIP() << "branded build";
    }
    EXPECT_EQ(title(), "Korvanti Hub Loom Desk");
    EXPECT_EQ(version(), "1.4.1");
    EXPECT_EQ(back_color(), "#B3DCFB");
    EXPECT_TRUE(dict_replace().empty());
    EXPECT_FALSE(default_cmd_chipname());
    // ASSERT ends the test on a wrong size, before the next line indexes the list.
    ASSERT_EQ(list_chip_gui().size(), 6u);
    EXPECT_EQ(list_chip_gui()[default_chip_gui_index()], "KR532RT");
    EXPECT_EQ(about_tool().rfind("<b>Korvanti Hub Loom Desk</b>", 0), 0u);
    EXPECT_FALSE(logo().empty());
}
