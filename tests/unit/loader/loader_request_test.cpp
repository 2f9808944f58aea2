// The loader request: the option-list entry point on top of a request that carries the rest of
// the run, and the erase and skip settings taken from their texts.
#include "loader/loader_request.h"

#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "core/korv_utils.h"

namespace {

// Checks the conversions from text to loader settings, with no driver or link involved. Option
// words are laid over a base request, so the port and files given there survive, while erase modes
// and skip ranges have parsers of their own. Text that cannot be understood ends in a KorvError,
// and the erase mode test also checks its message and the global error code.
TEST(LoaderRequest, OptionWordsSetTheOperationAndKeepTheRest) {
    LoaderRequest base;
    base.port = "/dev/ttyUSB0";
    base.files.push_back({"app", 0x1000, "0x1000", "app.bin"});

    // The start is read as hexadecimal even without a prefix: 1000 becomes 0x1000. Skip ranges
    // differ, since there 65536 is taken as decimal.
    const LoaderRequest read = loader_request_from_options(
        {"--read", "--flash", "--start=1000", "--end=0x1fff", "--file=out.bin"}, base);
    EXPECT_TRUE(read.read && read.flash);
    EXPECT_FALSE(read.write || read.erase || read.flash_otp || read.efuse);
    EXPECT_EQ(read.start, 0x1000);
    EXPECT_EQ(read.end, 0x1FFF);
    EXPECT_EQ(read.file, "out.bin");
    EXPECT_EQ(read.port, "/dev/ttyUSB0");
    ASSERT_EQ(read.files.size(), 1u);

    // The text 0 asks for a whole chip erase and leaves end unset, while 0x0, the same number,
    // does not. The decision rests on the text, not on the parsed value.
    const LoaderRequest chip = loader_request_from_options({"--erase", "--flash", "--end=0"});
    EXPECT_TRUE(chip.whole_chip_erase);
    EXPECT_FALSE(chip.end);
    EXPECT_FALSE(loader_request_from_options({"--erase", "--flash", "--end=0x0"}).whole_chip_erase);

    const LoaderRequest otp = loader_request_from_options(
        {"--write", "--flash_otp", "--erase", "--lock", "--mac=B40ECF000001", "--loadfile=l.bin"});
    EXPECT_TRUE(otp.write && otp.flash_otp && otp.erase && otp.lock);
    EXPECT_EQ(otp.mac, "B40ECF000001");
    EXPECT_EQ(otp.loadfile, "l.bin");

    // Every word of the vocabulary is taken, even those that set nothing of a run.
    EXPECT_TRUE(loader_request_from_options({"--none", "--flash", "-c", "cfg.ini", "--chipid",
                                             "--xtal=40M", "--baudrate=2000000"})
                    .prepare_only);
    EXPECT_THROW(loader_request_from_options({"--start=xyz"}), KorvError);
    EXPECT_THROW(loader_request_from_options({"--frobnicate"}), KorvError);
}

struct EraseCase {
    const char* text;
    std::optional<EraseMode> mode;
};

TEST(LoaderRequest, EraseModeOfItsText) {
    for (const EraseCase& c :
         {EraseCase{"", std::nullopt}, EraseCase{"0", EraseMode::None},
          EraseCase{"1", EraseMode::FileRanges}, EraseCase{"2", EraseMode::WholeChip},
          EraseCase{"fast", EraseMode::FileRanges}}) {
        // Empty text yields nullopt, so a mode that was not given stays distinct from 0, the
        // explicit "no erase".
        EXPECT_EQ(erase_mode_of(c.text), c.mode) << c.text;
    }
    // Clears the global error state first, so that the code checked at the end comes from this
    // call.
    korv_utils::clear_global();
    try {
        erase_mode_of("7");
        FAIL() << "erase mode 7 taken";
    } catch (const KorvError& e) {
        EXPECT_STREQ(e.what(),
                     "Error: The erase mode 7 is not 0 (no erase), 1 (erase each file's range) or "
                     "2 (erase the whole chip)");
    }
    EXPECT_EQ(korv_utils::error_code_num(), "0002");
}

TEST(LoaderRequest, SkipRangesOfTheirText) {
    // All three spell 0x1000 bytes at 0x10000: a trailing semicolon adds no empty range, and the
    // blank after the comma does no harm.
    for (const char* text : {"0x10000,0x1000;", "0x10000, 0x1000", "65536,4096"}) {
        LoaderRequest r;
        parse_skip_ranges(text, r);
        EXPECT_EQ(r.skip_addr, (std::vector<std::int64_t>{0x10000})) << text;
        EXPECT_EQ(r.skip_len, (std::vector<std::int64_t>{0x1000})) << text;
    }
    LoaderRequest two;
    parse_skip_ranges("0x0,0x100;0x8000,0x10", two);
    EXPECT_EQ(two.skip_addr, (std::vector<std::int64_t>{0, 0x8000}));
    LoaderRequest none;
    parse_skip_ranges("", none);
    EXPECT_TRUE(none.skip_addr.empty());
    LoaderRequest bad;
    // Addresses and lengths are paired by index, so an address without a length is refused.
    EXPECT_THROW(parse_skip_ranges("0x1000", bad), KorvError);
}

}  // namespace
