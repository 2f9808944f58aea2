// RunWatch: the speed of a transfer from its byte counts, and what a stopped run left on the
// chip, from the events of runs stopped at different points.
#include <gtest/gtest.h>

#include "app/gui/run_watch.h"

namespace {

using namespace run_events;

// Feeds hand-made events with chosen times to a RunWatch and checks the two things it derives:
// transfer speed and the description of what a stopped run left on the chip. The first test passes
// explicit millisecond times, so its figures can be worked out by hand. The parameter table
// replays event sequences cut off at different points and compares the resulting sentence. A last
// test covers the functions that format times, rates and sizes.
TEST(RunWatch, SpeedFromTheBytesMovedAndTheTimeTheyTook) {
    desk::RunWatch watch;
    watch.on_event(PhaseStarted{Phase::write}, 1000);
    EXPECT_FALSE(watch.speed(1500).left_ms) << "no time left before any bytes moved";
    watch.on_event(BytesDone{Phase::write, 0, 400000}, 1200);
    watch.on_event(BytesDone{Phase::write, 100000, 400000}, 3200);
    // The rate runs between the two byte counts: 100000 bytes from 1200 to 3200 ms is 50000 per
    // second. The remaining 300000 bytes then need 6000 ms. Neither the phase start at 1000 nor
    // the query time of 3500 enters the rate, but elapsed_ms follows the query time.
    const desk::TransferSpeed s = watch.speed(3500);
    EXPECT_EQ(s.elapsed_ms, 3500);
    EXPECT_DOUBLE_EQ(s.bytes_per_s, 50000.0);
    ASSERT_TRUE(s.left_ms);
    EXPECT_EQ(*s.left_ms, 6000);
    // Bytes of another phase (an erase) do not count.
    watch.on_event(BytesDone{Phase::erase, 5, 10}, 3600);
    EXPECT_EQ(watch.speed(3600).done, 100000);
}

struct LeftCase {
    const char* name;
    std::vector<RunEvent> events;
    const char* left;
};

class LeftOnChip : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftOnChip, SaysWhatAStoppedRunLeft) {
    desk::RunWatch watch;
    for (const auto& event : GetParam().events) {
        // The time is 0 throughout, since the sentence depends on the order of the events and not
        // on when they came.
        watch.on_event(event, 0);
    }
    EXPECT_EQ(watch.left_on_chip(), GetParam().left);
}

const FileStarted kBoot{"boot2.bin", 0x0, 0x8000, false};
// Start and size give an inclusive range: 0x10000 + 0x20000 - 1 is the 0x2FFFF expected below.
const FileStarted kApp{"app.bin", 0x10000, 0x20000, false};

// In the verify case kApp starts again after the write phase has ended, and it must not count as
// partly written. A true last field in FileStarted turns the range into an OTP one, and short
// addresses are padded to five digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOnChip,
    ::testing::Values(
        LeftCase{
            "before_the_chip", {PhaseStarted{Phase::handshake}}, "nothing on the chip changed"},
        LeftCase{"in_the_erase",
                 {PhaseStarted{Phase::erase}},
                 "flash partly erased, nothing written yet"},
        LeftCase{"in_the_erase_of_an_image",
                 {kApp, PhaseStarted{Phase::erase}},
                 "flash 0x10000\u20130x2FFFF partly erased"},
        LeftCase{"in_the_first_image",
                 {kApp, PhaseStarted{Phase::erase}, PhaseStarted{Phase::write},
                  BytesDone{Phase::write, 4096, 0x20000}},
                 "flash 0x10000\u20130x2FFFF partly written"},
        LeftCase{"in_the_second_image",
                 {kBoot, PhaseStarted{Phase::write}, FileEnded{true, 0x8000}, kApp,
                  PhaseStarted{Phase::write}},
                 "flash 0x10000\u20130x2FFFF partly written; 1 image before it written whole"},
        LeftCase{
            "in_the_verify",
            {kBoot, PhaseStarted{Phase::write}, FileEnded{true, 0x8000}, kApp,
             FileEnded{true, 0x20000}, PhaseEnded{Phase::write}, PhaseStarted{Phase::verify}, kApp},
            "2 images written whole"},
        LeftCase{"in_an_otp_region",
                 {FileStarted{"cal.bin", 0x1000, 0x100, true}, PhaseStarted{Phase::otp}},
                 "flash OTP 0x01000\u20130x010FF partly written"}),
    [](const auto& info) { return std::string(info.param.name); });

// Times are cut to whole seconds, so 7999 ms shows 0:07, and 3725 s is 1 h, 2 min and 5 s. Rates
// and sizes divide by 1024: 15974.4 / 1024 is 15.6.
TEST(RunWatch, Texts) {
    EXPECT_EQ(desk::clock_text(7999), "0:07");
    EXPECT_EQ(desk::clock_text(3725000), "1:02:05");
    EXPECT_EQ(desk::rate_text(15974.4), "15.6 KiB/s");
    EXPECT_EQ(desk::rate_text(3 * 1024 * 1024), "3.0 MiB/s");
    EXPECT_EQ(desk::size_text(1048576), "1.0 MiB");
}

}  // namespace
