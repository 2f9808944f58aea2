// LoomLine without --chipname detects the chip from its boot information, for every chip type
// that has a signature.
#include "support/loom_harness.h"

namespace {

using loomtest::LoomTest;

struct DetectCase {
    std::string chip;
    std::string revision;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in
// failure messages, so it has to stay in the namespace of DetectCase.
void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.chip << " " << c.revision;
}

class LoomLineDetect : public LoomTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(LoomLineDetect, DetectsTheChipTypeAndRunsOnIt) {
    start_chip({"--chip", GetParam().chip, "--revision", GetParam().revision});
    const auto out = (work_dir / "id.bin").string();
    const auto run =
        on_chip({"--read", "--flash", "--start", "0x0", "--len", "0x20", "--file", out});
    // Stops the test here on failure, because the checks below need the log and the output file of
    // a completed read.
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("Automatically detect the chip type"));
    EXPECT_TRUE(run.has("The chip type is " + GetParam().chip));
    // No flash content is passed to the chip, so the 0x20 (32) bytes read back are expected in the
    // erased state, 0xFF.
    EXPECT_EQ(read(out), Bytes(0x20, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Signatures, LoomLineDetect,
                         ::testing::Values(DetectCase{"kr310", "a0"}, DetectCase{"kr420", "a0"},
                                           DetectCase{"kr530", "a0"}, DetectCase{"kr530", "a1"},
                                           DetectCase{"kr532rt", "a0"}, DetectCase{"kr532rt", "a1"},
                                           DetectCase{"kr530mx", "a0"},
                                           DetectCase{"kr530mx", "a1"}),
                         [](const auto& info) {
                             // The revision keeps the test names unique: kr530 appears twice and
                             // becomes kr530_a0 and kr530_a1.
                             return info.param.chip + "_" + info.param.revision;
                         });

TEST_F(LoomTest, SilentPortFailsDetection) {
    // The null device can be opened but returns end of file on every read, so no chip answer can
    // ever arrive.
    const auto run = loomline({"--port", "/dev/null", "--read", "--flash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("Error: failed to get chip type"));
    EXPECT_TRUE(run.has("Fail to parse para, check your input"));
}

}  // namespace
