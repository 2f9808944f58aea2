// LoomLine's skip ranges against korvsim on a flash that holds data: a range off the sector
// bounds keeps its bytes although the sectors it shares with the file are erased, and the pieces
// of a file go out without a part file anyone could have planted a link at.
#include <filesystem>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

constexpr std::size_t kAt = 0x10000;
constexpr std::size_t kFlashBytes = 0x20000;  // the part of the flash the tests look at

struct SkipCase {
    const char* name;
    std::size_t skip_at, skip_len;
    std::vector<std::string> extra;  // further LoomLine words
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

// korvsim with data in its flash, written through a flash configuration file with skip ranges.
class SkipRun : public LoomTest {
  protected:
    // korvsim whose flash holds `old` from address 0.
    void start_with_flash(const Bytes& old) {
        start_chip({"--chip", "kr310", "--flash-file", write("flash.bin", old)});
    }
    // A write of `image` at `at` through a flash configuration file with erase mode 1 and the
    // skip range.
    loomtest::LoomLineResult write_skipping(const Bytes& image, std::size_t at,
                                            const std::string& skip_mode,
                                            const std::vector<std::string>& extra = {}) {
        write("proj/app.bin", image);
        const std::string ini = write_text(
            "proj/flash.ini", "[cfg]\nerase = 1\nskip_mode = " + skip_mode +
                                  "\n[app]\nfiledir = app.bin\naddress = 0x" + hex(at) + "\n");
        std::vector<std::string> args = {"--chipname", "kr310", "--config", ini};
        args.insert(args.end(), extra.begin(), extra.end());
        return on_chip(args);
    }
    static std::string hex(std::size_t n) {
        char text[24];
        std::snprintf(text, sizeof text, "%zX", n);
        return text;
    }
};

class LoomLineSkip : public SkipRun, public ::testing::WithParamInterface<SkipCase> {};

// The flash ends holding the file outside the range and its old bytes inside it, the erased
// sectors the range shares with the file included.
TEST_P(LoomLineSkip, TheRangeKeepsItsBytesAndTheFileIsWrittenAroundIt) {
    const SkipCase& c = GetParam();
    const Bytes old = pattern(kFlashBytes, 11);
    const Bytes image = pattern(0x5000, 12);
    start_with_flash(old);
    const auto run =
        write_skipping(image, kAt, "0x" + hex(c.skip_at) + ", 0x" + hex(c.skip_len), c.extra);
    ASSERT_TRUE(loomtest::ran(run, 0, "Check the whole written range 0x00010000-0x00014FFF"));
    EXPECT_TRUE(run.has("Verification succeeded")) << run.log;
    Bytes expected = old;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::size_t at = kAt + i;
        if (at < c.skip_at || at >= c.skip_at + c.skip_len) {
            expected[at] = image[i];
        }
    }
    EXPECT_EQ(flash(0, kFlashBytes), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LoomLineSkip,
    ::testing::Values(SkipCase{"start_off_sector", 0x11800, 0x1800, {}},
                      SkipCase{"end_off_sector", 0x12000, 0x1900, {}},
                      SkipCase{"in_one_sector", 0x12800, 0x100, {}},
                      SkipCase{"in_one_sector_fast_link_unchanged_sectors_skipped",
                               0x12800,
                               0x100,
                               {"--fast-link", "--skip-unchanged"}}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

class LoomLineSkipPieces : public SkipRun {};

// The pieces of a range on sector bounds go out as before, named as the part files "app_skip0"
// and "app_skip1" beside the firmware in the log, but no file is made there: links planted under
// those names leave their targets alone.
TEST_F(LoomLineSkipPieces, PiecesFollowNoLinkPlantedUnderTheirNames) {
    const Bytes old = pattern(kFlashBytes, 13);
    const Bytes image = pattern(0x3000, 14);
    const Bytes victim_bytes = pattern(100, 15);
    start_with_flash(old);
    fs::create_directories(work_dir / "proj");
    for (const char* piece : {"app_skip0.bin", "app_skip1.bin"}) {
        const std::string victim = write(std::string("victim_") + piece, victim_bytes);
        fs::create_symlink(victim, work_dir / "proj" / piece);
    }
    const auto run = write_skipping(image, 0, "0x1000, 0x1000");
    ASSERT_TRUE(
        loomtest::ran(run, 0, "skip flash file, skip addr 0x00001000, skip len 0x00001000"));
    EXPECT_FALSE(run.has("Skip ranges share erase sectors")) << run.log;
    for (const char* piece : {"app_skip0.bin", "app_skip1.bin"}) {
        EXPECT_TRUE(run.has("========= writing " + (work_dir / "proj" / piece).string()))
            << run.log;
        EXPECT_EQ(read(work_dir / (std::string("victim_") + piece)), victim_bytes) << piece;
        EXPECT_TRUE(fs::is_symlink(work_dir / "proj" / piece)) << piece;
    }
    Bytes expected = old;
    std::copy(image.begin(), image.begin() + 0x1000, expected.begin());
    std::copy(image.begin() + 0x2000, image.end(), expected.begin() + 0x2000);
    EXPECT_EQ(flash(0, kFlashBytes), expected);
}

}  // namespace
