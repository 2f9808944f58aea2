// Line sequences and timing of the boot ROM handshake, checked on the scripted port's clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/korv_utils.h"
#include "rom/korv_img_loader.h"
#include "scripted_boot_rom.h"
#include "support/fake_serial_port.h"

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class HandshakeTest : public ::testing::Test {
  protected:
    KorvImgLoader make_loader(const std::string& chip_type = "kr310") {
        return KorvImgLoader({.device = "/dev/ttyUSB0", .chip_type = chip_type}, port, clock);
    }
    // A burst is recognised by its first byte alone, which is enough here because the frames and
    // the bridge command start with other values.
    std::vector<std::size_t> sync_sizes() const {
        std::vector<std::size_t> sizes;
        for (const Bytes& w : port.writes()) {
            if (!w.empty() && w[0] == 0x55) {
                sizes.push_back(w.size());
            }
        }
        return sizes;
    }
    // Event times are in microseconds and are cut down to whole milliseconds, which is fine for
    // the pause of seconds measured with them.
    std::vector<std::int64_t> sync_times_ms() const {
        std::vector<std::int64_t> times;
        for (const auto& e : port.events()) {
            if (e.what == "write" && !e.data.empty() && e.data[0] == 0x55) {
                times.push_back(e.at_us / 1000);
            }
        }
        return times;
    }

    // Declaration order matters: the port takes the clock and the ROM registers itself with the
    // port.
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
};

TEST_F(HandshakeTest, ChipDetectionSettingsGiveTheWorkedLineSequence) {
    KorvImgLoader loader = make_loader();
    const HandshakeSettings detect{.do_reset = true,
                                   .reset_hold_time = 5,
                                   .shake_hand_delay = 100,
                                   .reset_revert = false,
                                   .cutoff_time = 50};
    ASSERT_EQ(loader.img_load_handshake(115200, 115200, detect), "OK");
    // Entries read as time in ms, line, level. DTR stays at 1 from 250 to 300, which is
    // cutoff_time. The four RTS pulses from 600 on last 5 ms each, which is reset_hold_time, and
    // each is followed by the 100 ms of shake_hand_delay, so the sync goes out at 920 + 100 =
    // 1020.
    EXPECT_EQ(port.line_trace(),
              (std::vector<std::string>{"0 RTS 1", "200 RTS 0", "250 RTS 1", "250 DTR 1",
                                        "300 DTR 0", "400 RTS 0", "600 RTS 1", "605 RTS 0",
                                        "705 RTS 1", "710 RTS 0", "810 RTS 1", "815 RTS 0",
                                        "915 RTS 1", "920 RTS 0", "1020 write 69"}));
}

TEST_F(HandshakeTest, ResetHoldTimeAboveThousandGivesMoreCycles) {
    KorvImgLoader loader = make_loader();
    // A hold time of 3100 is not held as such: the pulses last 100 ms, the part below a full
    // thousand, and the thousands raise their number.
    const HandshakeSettings s{.do_reset = true, .reset_hold_time = 3100, .reset_revert = true};
    ASSERT_EQ(loader.img_load_handshake(115200, 115200, s), "OK");
    const auto trace = port.line_trace();
    // DTR 0, then RTS 0 / 200 ms / RTS 1 / 1 ms, then six 100 ms pulses with 100 ms pauses.
    std::vector<std::string> expected{"0 DTR 0", "100 RTS 0", "300 RTS 1"};
    // A pulse and its pause take 200 ms. The last one, pulse 5, falls at 1301 and rises at 1401;
    // its 100 ms pause then puts the sync at 1501.
    for (int pulse = 0; pulse < 6; ++pulse) {
        expected.push_back(std::to_string(301 + 200 * pulse) + " RTS 0");
        expected.push_back(std::to_string(401 + 200 * pulse) + " RTS 1");
    }
    expected.push_back("1501 write 69");
    EXPECT_EQ(trace, expected);
}

TEST_F(HandshakeTest, CutoffAboveThousandReversesTheBootPin) {
    KorvImgLoader loader = make_loader();
    ASSERT_EQ(loader.img_load_handshake(115200, 115200, {.cutoff_time = 1500}), "OK");
    // The part above a thousand is the real cut-off time, so DTR holds for 500 ms, from 250 to
    // 750. Its levels are 0 then 1, the reverse of the 1 then 0 that a cutoff_time of 50 gives.
    EXPECT_EQ(port.line_trace(),
              (std::vector<std::string>{"0 RTS 1", "200 RTS 0", "250 RTS 1", "250 DTR 0",
                                        "750 DTR 1", "850 write 69"}));
}

struct SyncCase {
    std::uint32_t speed;
    const char* chip_type;
    std::size_t bytes;
};

// HandshakeTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SyncBurstTest : public HandshakeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncBurstTest, BurstFillsTheSyncWindow) {
    KorvImgLoader loader = make_loader(GetParam().chip_type);
    ASSERT_EQ(loader.img_load_handshake(GetParam().speed, GetParam().speed, {}), "OK");
    // Comparing the whole list also proves that one burst was enough.
    EXPECT_EQ(sync_sizes(), std::vector<std::size_t>{GetParam().bytes});
}

// With ten bits per byte on the line, 115200 baud carries 11520 bytes a second: 69 bytes fill 6
// ms, and the 34 of kr420 and kr420e fill 3 ms. At 500000 this gives 300 and 150. At 2000000 it
// would give 1200 and 600, so both rows show the cap of 512.
INSTANTIATE_TEST_SUITE_P(
    Speeds, SyncBurstTest,
    ::testing::Values(SyncCase{115200, "kr310", 69}, SyncCase{115200, "kr420", 34},
                      SyncCase{115200, "kr420e", 34}, SyncCase{500000, "kr530", 300},
                      SyncCase{500000, "kr420", 150}, SyncCase{2000000, "kr532rt", 512},
                      SyncCase{2000000, "kr420", 512}));

TEST_F(HandshakeTest, NoiseBeforeOkStillSucceeds) {
    rom.sync_reply = {0x55, 0x55, 0x4F, 0x4B};
    KorvImgLoader loader = make_loader();
    // A single pass is allowed, so the OK has to be found behind the noise at once and not on a
    // second try.
    EXPECT_EQ(loader.img_load_handshake(115200, 115200, {.shake_hand_retry = 1}), "OK");
}

// One kind of first reply with or without reset, and whether the long pause must follow.
struct RetryCase {
    const char* name;
    bool do_reset;
    bool noise;  // noise answers the first sync; otherwise silence
    bool sleeps;
};

class RetryTest : public HandshakeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, ThreeSecondPauseOnlyAfterNoiseWithoutReset) {
    (GetParam().noise ? rom.noisy_syncs : rom.silent_syncs) = 1;
    KorvImgLoader loader = make_loader();
    ASSERT_EQ(loader.img_load_handshake(115200, 115200,
                                        {.do_reset = GetParam().do_reset, .reset_hold_time = 5}),
              "OK");
    const auto times = sync_times_ms();
    // The first sync fails and the second is answered; with fewer than two entries the subtraction
    // below would read past the end.
    ASSERT_EQ(times.size(), 2u);
    // A pass without the pause takes well under a second on these settings.
    EXPECT_EQ(times[1] - times[0] >= 3000, GetParam().sleeps);
}

// The generator turns the name into part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, RetryTest,
                         ::testing::Values(RetryCase{"noise_no_reset", false, true, true},
                                           RetryCase{"noise_reset", true, true, false},
                                           RetryCase{"silence_no_reset", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, AllPassesFailingRecordsTheHandshakeCode) {
    // The error code is global state, so a code left by an earlier test could make the check below
    // pass by mistake.
    korv_utils::clear_global();
    // More silent syncs than the three passes allowed, so no pass can succeed.
    rom.silent_syncs = 5;
    KorvImgLoader loader = make_loader();
    EXPECT_EQ(loader.img_load_handshake(115200, 115200, {.shake_hand_retry = 3}), "handshake fail");
    EXPECT_EQ(sync_sizes().size(), 3u);
    EXPECT_EQ(korv_utils::error_code_num(), "0050");
    // Leaves no handshake code behind for the tests that follow in the same process.
    korv_utils::clear_global();
}

TEST_F(HandshakeTest, UsbBridgeGetsItsResetCommandInsteadOfCutoffAndResetSequences) {
    // The entry must carry the same device name as the loader, since the port list is what tells
    // the loader that a bridge sits behind it.
    port.set_ports({{"/dev/ttyACM0", "Hub", "USB VID:PID=FFFF:FFFF"}});
    KorvImgLoader loader({.device = "/dev/ttyACM0"}, port, clock);
    ASSERT_EQ(loader.img_load_handshake(
                  115200, 115200,
                  {.do_reset = true, .reset_revert = true, .cutoff_time = 1200, .boot_load = true}),
              "OK");
    Bytes command = text("KORVANTIHUB5555RESET");
    // The text has 20 characters, and these two bytes make the 22 seen in the line trace.
    command.insert(command.end(), {0x01, 0x01});
    EXPECT_EQ(port.writes().front(), command);
    // The default boot-pin level and its pause stay; cut-off and reset pulses are the bridge's.
    EXPECT_EQ(port.line_trace(),
              (std::vector<std::string>{"0 DTR 0", "100 write 22", "150 write 69"}));
}

TEST_F(HandshakeTest, ImageLoadDrivesABridgeByDefaultResynchronisingDoesNot) {
    port.set_ports({{"/dev/ttyACM0", "Hub", "USB VID:PID=FFFF:FFFF"}});
    KorvImgLoader loader({.device = "/dev/ttyACM0"}, port, clock);
    loader.img_load_process(115200, 115200, {});
    EXPECT_EQ(port.writes().front().size(), 22u);  // the bridge's RESET command
    // Counts what the image load wrote, so that index "before" is the first write of the next
    // call.
    const std::size_t before = port.writes().size();
    loader.toggle_boot_or_handshake(2);
    EXPECT_EQ(port.writes().at(before).size(), 69u);  // straight to the sync burst
}

TEST_F(HandshakeTest, PasswordFrameFollowsSuccess) {
    KorvImgLoader loader({.device = "/dev/ttyUSB0", .pwd = "a1b2"}, port, clock);
    ASSERT_EQ(loader.img_load_handshake(115200, 115200, {}), "OK");
    // The password is hex text: "a1b2" becomes two bytes, and the frame holds the id 0x24, a zero
    // byte, the length 2 with its low byte first, then the data.
    EXPECT_EQ(rom.frames(), (std::vector<Bytes>{{0x24, 0x00, 0x02, 0x00, 0xA1, 0xB2}}));
}

TEST_F(HandshakeTest, RefusedPasswordLeavesNoCodeBytesForTheNextAnswer) {
    // The ROM answers the password with "FL" and the bytes 03 03. If the loader left these two
    // unread, they would stand in front of the boot info answer.
    rom.fail_codes[0x24] = 0x0303;
    KorvImgLoader loader({.device = "/dev/ttyUSB0", .pwd = "a1b2"}, port, clock);
    const auto [ok, info] = loader.img_get_bootinfo(115200, 115200, {}, 115200);
    // A refused password does not by itself make the boot info call fail.
    ASSERT_TRUE(ok);
    EXPECT_EQ(info, korv_utils::bytearray_to_hexstr(rom.bootinfo));
}

TEST_F(HandshakeTest, CallersTimeOutIsRestored) {
    KorvImgLoader loader = make_loader();
    loader.img_load_handshake(115200, 115200, {});
    // The handshake may work with time-outs of its own, but afterwards reads must wait as long as
    // before it.
    EXPECT_DOUBLE_EQ(loader.serial_link()->get_timeout(), 2.0);
}

TEST(HandshakeWithoutSerialLinkTest, ProbeInterfaceCannotHandshake) {
    FakeClock clock;
    FakeSerialPort port{clock};
    KorvImgLoader loader({.device = "x", .interface = "JLink"}, port, clock);
    // With a debug probe there is no serial link at all, so code that asks for the link has to
    // expect null.
    EXPECT_EQ(loader.serial_link(), nullptr);
    EXPECT_FALSE(loader.img_load_process(115200, 115200, {}).success);
}

// ISP mode runs the sync sender on a thread of its own, hence the lock-guarded clock.
class IspTest : public ::testing::Test {
  protected:
    LockedFakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
};

// This chip stays in the ISP program: after the Shakehand and Ready texts the loader sends a go
// frame and the password and keeps the high speed, with no return to an ordinary sync.
TEST_F(IspTest, ShakehandChipEndsWithTheGoFrameAndThePassword) {
    // The ROM now answers syncs only at 115200, so the bursts sent at the ISP speed get no reply
    // that could be taken for a finished handshake.
    rom.sync_speed = 115200;
    rom.isp_reply = "Boot2 ISP Shakehand Suss\r\nBoot2 ISP Ready\r\n";
    KorvImgLoader loader({.device = "/dev/ttyUSB0", .chip_type = "kr310", .pwd = "a1b2"}, port,
                         clock);
    EXPECT_EQ(loader.img_load_handshake(115200, 115200, {.isp_mode_sign = true, .isp_timeout = 2}),
              "OK");
    EXPECT_EQ(rom.frames(), (std::vector<Bytes>{text("\r\nispboot if\r\nreboot\r\n"),
                                                {0xA0, 0x00, 0x00, 0x00},
                                                {0x24, 0x00, 0x02, 0x00, 0xA1, 0xB2}}));
    EXPECT_EQ(port.baud(), 2000000u);
}

// The Shakehand text alone is not enough; without Ready the wait ends after isp_timeout and the
// handshake fails.
TEST_F(IspTest, ShakehandWithoutReadyFails) {
    rom.sync_speed = 115200;
    rom.isp_reply = "Boot2 ISP Shakehand Suss\r\n";
    KorvImgLoader loader({.device = "/dev/ttyUSB0", .chip_type = "kr420"}, port, clock);
    EXPECT_EQ(loader.img_load_handshake(115200, 115200, {.isp_mode_sign = true, .isp_timeout = 2}),
              "handshake fail");
}

TEST_F(IspTest, BridgeGetsNoResetCommandAfterTheReceiverIsReady) {
    port.set_ports({{"/dev/ttyACM0", "Hub", "USB VID:PID=7A3D:B210"}});
    rom.sync_speed = 115200;
    rom.isp_reply = "Boot2 ISP Ready\r\n";
    KorvImgLoader loader({.device = "/dev/ttyACM0", .chip_type = "kr530"}, port, clock);
    EXPECT_EQ(loader.img_load_handshake(
                  115200, 115200, {.isp_mode_sign = true, .isp_timeout = 2, .boot_load = true}),
              "OK");
    // Every write is searched, because the sender thread's sync bursts lie between the others and
    // the command has no fixed place.
    for (const Bytes& w : port.writes()) {
        EXPECT_EQ(std::string(w.begin(), w.end()).find("KORVANTIHUB"), std::string::npos);
    }
}

// Unlike the chip that ends with the go frame, kr530 has to go back to the handshake speed, where
// the ROM answers the normal sync.
TEST_F(IspTest, OtherChipsReturnToHandshakeSpeedAndSync) {
    rom.sync_speed = 115200;
    rom.isp_reply = "Boot2 ISP Ready\r\n";
    KorvImgLoader loader({.device = "/dev/ttyUSB0", .chip_type = "kr530"}, port, clock);
    EXPECT_EQ(loader.img_load_handshake(
                  115200, 115200,
                  {.do_reset = true, .cutoff_time = 50, .isp_mode_sign = true, .isp_timeout = 2}),
              "OK");
    EXPECT_EQ(port.baud(), 115200u);
    // Cut-off and reset are off after ISP mode: besides the reset key request (RTS 1, RTS 0)
    // the pass only drops DTR.
    std::vector<std::string> lines;
    // Only line changes are kept, with names and levels but without times.
    for (const auto& e : port.events()) {
        if (e.what == "RTS" || e.what == "DTR") {
            lines.push_back(e.what + " " + std::to_string(e.value));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"RTS 1", "RTS 0", "DTR 0"}));
}

}  // namespace
