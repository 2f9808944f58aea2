// The flash configuration file reader: the common INI rules of a command-line run.
#include <gtest/gtest.h>

#include "app/cmd/flash_config_file.h"
#include "core/korv_error.h"

namespace {

TEST(AppFlashConfigFile, ReadsSectionsKeysAndComments) {
    // Three sections come out of this text because section names keep their case, so FW and fw
    // stay apart. Keys are matched in any case: Erase is found both as erase and as ERASE. Both
    // "=" and ":" separate a key from its value.
    const auto file = FlashConfigFile::parse(
        "# leading comment\n"
        "[cfg]\n"
        "# 0: no erase, 1:programmed section erase, 2: chip erase\n"
        "Erase = 2\n"
        "skip_mode: 0x0, 0x0\n"
        "; another comment\n"
        "[FW]\n"
        "filedir = build/out/app_%%1.bin\n"
        "address=@partition\n"
        "[fw]\n"
        "FILEDIR = x.bin\n"
        "ADDRESS = 0x1000\n");
    ASSERT_EQ(file.sections().size(), 3u);
    const auto* cfg = file.find("cfg");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->get("erase"), "2");
    EXPECT_EQ(cfg->get("ERASE"), "2");
    EXPECT_EQ(cfg->get("skip_mode"), "0x0, 0x0");
    // A key that the section lacks gives an empty result, not an exception.
    EXPECT_FALSE(cfg->get("pre_program"));
    // "%%" in the text stands for one literal percent sign.
    EXPECT_EQ(file.find("FW")->get("filedir"), "build/out/app_%1.bin");
    EXPECT_EQ(file.find("FW")->get("address"), "@partition");
    EXPECT_EQ(file.find("fw")->get("address"), "0x1000");
    // Sections keep the order of the file, so index 1 is the second header.
    EXPECT_EQ(file.sections()[1].name, "FW");
}

TEST(AppFlashConfigFile, ContinuationLinesAndDefaults) {
    // [DEFAULT] is not counted as a section; it supplies keys that a section leaves out. Thus a
    // gets address 0x0 from it, while b keeps its own 0x10. The indented "two" continues the value
    // above and is joined to it with a newline.
    const auto file = FlashConfigFile::parse(
        "[DEFAULT]\naddress = 0x0\n[a]\nfiledir = one\n  two\n[b]\nfiledir = x\naddress = 0x10\n");
    ASSERT_EQ(file.sections().size(), 2u);
    EXPECT_EQ(file.find("a")->get("filedir"), "one\ntwo");
    EXPECT_EQ(file.find("a")->get("address"), "0x0");
    EXPECT_EQ(file.find("b")->get("address"), "0x10");
}

class AppFlashConfigFileErrors : public ::testing::TestWithParam<const char*> {};

TEST_P(AppFlashConfigFileErrors, RefusesMalformedText) {
    EXPECT_THROW(FlashConfigFile::parse(GetParam()), KorvError);
}

// k and K clash because keys ignore case, although sections that differ in case are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, AppFlashConfigFileErrors,
                         ::testing::Values("filedir = x\n",        // no section
                                           "[a]\njust words\n",    // no separator
                                           "[a]\nk = 1\nK = 2\n",  // duplicate key
                                           "[a]\n[a]\n",           // duplicate section
                                           "[a]\nk = 50%\n",       // lone percent
                                           "[a]\n= value\n"));     // empty key

TEST(AppFlashConfigFile, MissingFileFails) {
    EXPECT_THROW(FlashConfigFile::read("/nonexistent/flash.ini"), KorvError);
}

}  // namespace
