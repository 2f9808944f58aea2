// LoomLine's efuse and flash OTP reads with answers corrupted on the line by korvsim: the run
// ends with the chip's true bytes or fails with the read's code, never with a wrong byte; and a
// kr530 run's two raw time-out frames are taken by the chip.
#include <gtest/gtest.h>

#include "support/loom_harness.h"

namespace {

using loomtest::pattern;

// More corrupted answers than a read makes with the loader's retries.
constexpr int kEveryAnswer = 40;

struct FlipCase {
    const char* what;
    const char* chip;
    const char* revision;
    const char* fault;  // flip:NAME:INDEX
    int times;
    std::vector<std::string> read;  // the read's own arguments
    bool otp;
    int status;  // 0 with the true bytes, 1 with the code
};

class ReadCheckE2e : public testing::TestWithParam<FlipCase> {
  protected:
    loomtest::LoomHarness run;
};

const std::vector<std::string> kEfuseRead = {"--read", "--efuse", "--start",
                                             "0x0",    "--end",   "0x1ff"};
const std::vector<std::string> kOtpByIndex = {"--flash_otp", "--read", "--otpindex",
                                              "1",           "--len",  "0x400"};
const std::vector<std::string> kOtpByAddr = {"--flash_otp", "--read", "--start",
                                             "0x400",       "--end",  "0x7ff"};

}  // namespace

TEST_P(ReadCheckE2e, GivesTheTrueBytesOrTheCode) {
    const FlipCase& c = GetParam();
    const Bytes truth = pattern(c.otp ? 0x400 : 512, 13);
    std::vector<std::string> args = {"--chip", c.chip, "--revision", c.revision};
    if (!c.otp) {
        run.app.write("efuse_init.bin", truth);
        args.insert(args.end(), {"--efuse-file", "@efuse_init.bin"});
    }
    for (int i = 0; i < c.times; ++i) {
        args.insert(args.end(), {"--fault", c.fault});
    }
    run.start_chip(args);
    if (c.otp) {
        // an OTP write reads nothing back, so the faults wait for the read
        run.app.write("otp.bin", truth);
        ASSERT_TRUE(loomtest::ran(run.on_chip({"--chipname", c.chip, "--flash_otp", "--write",
                                               "--otpindex", "1", "--file", "@otp.bin"}),
                                  0));
    }
    std::vector<std::string> read = {"--chipname", c.chip};
    read.insert(read.end(), c.read.begin(), c.read.end());
    read.insert(read.end(), {"--file", "@back.bin"});
    loomtest::LoomLineResult r = run.on_chip(read);
    ASSERT_TRUE(loomtest::ran(r, c.status));
    if (c.status == 0) {
        EXPECT_EQ(run.app.read("back.bin"), truth);
    } else {
        EXPECT_TRUE(r.has(c.otp ? "ErrorCode: 0035" : "ErrorCode: 0020")) << r.log;
        EXPECT_TRUE(r.has("Error: ")) << r.log;
        EXPECT_FALSE(std::filesystem::exists(run.app.path("back.bin")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flips, ReadCheckE2e,
    testing::Values(
        FlipCase{"efuse_once", "kr530mx", "a1", "flip:efuse_read:300", 1, kEfuseRead, false, 0},
        FlipCase{"efuse_every", "kr530mx", "a1", "flip:efuse_read:300", kEveryAnswer, kEfuseRead,
                 false, 1},
        FlipCase{"efuse_kr310_once", "kr310", "a0", "flip:efuse_read:300", 1, kEfuseRead, false, 0},
        FlipCase{"otp_index_once", "kr532rt", "a1", "flip:flash_otp_read_by_index:100", 1,
                 kOtpByIndex, true, 0},
        FlipCase{"otp_index_every", "kr532rt", "a1", "flip:flash_otp_read_by_index:100",
                 kEveryAnswer, kOtpByIndex, true, 1},
        FlipCase{"otp_addr_once", "kr532rt", "a1", "flip:flash_otp_read:100", 1, kOtpByAddr, true,
                 0},
        FlipCase{"otp_addr_every", "kr532rt", "a1", "flip:flash_otp_read:100", kEveryAnswer,
                 kOtpByAddr, true, 1}),
    [](const auto& info) { return std::string(info.param.what); });

struct TimeoutCase {
    const char* revision;
    const char* chipname;  // "auto": detected; "kr530": named, the revision learnt on the way
    const char* frame;     // the loader's name of the raw frame that carries the time-out
};

class Kr530TimeoutE2e : public testing::TestWithParam<TimeoutCase> {
  protected:
    loomtest::LoomHarness run;
};

// Revision a0 sets the command time-out with a memory word write, a1 with the time-out frame
// (the revision comes from the boot information, also for a chip named on the command line);
// the chip takes both, so a write meets no refusal.
TEST_P(Kr530TimeoutE2e, AWriteMeetsNoChecksumRefusal) {
    run.start_chip(
        {"--chip", "kr530", "--revision", GetParam().revision, "--log", "@frames.jsonl"});
    const Bytes fw = pattern(5000, 17);
    loomtest::LoomLineResult w =
        run.on_chip({"--chipname", GetParam().chipname, "--write", "--flash", "--start", "0x0",
                     "--file", run.write("app.bin", fw)});
    ASSERT_TRUE(loomtest::ran(w, 0));
    EXPECT_FALSE(w.has("FL0103")) << w.log;
    EXPECT_EQ(run.flash(0, fw.size()), fw);
    run.sim.reset();  // flushes the frame log
    EXPECT_EQ(loomtest::LoomHarness::refusals(run.app.path("frames.jsonl")),
              std::vector<std::string>{});
    const std::string sent = std::string(R"("dir":"in","cmd":")") + GetParam().frame + '"';
    EXPECT_NE(run.app.read_text("frames.jsonl").find(sent), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Revisions, Kr530TimeoutE2e,
                         testing::Values(TimeoutCase{"a0", "auto", "memory_write"},
                                         TimeoutCase{"a1", "auto", "opt_finish"},
                                         TimeoutCase{"a1", "kr530", "opt_finish"}),
                         [](const auto& info) {
                             return std::string(info.param.revision) + "_" + info.param.chipname;
                         });
