// The simulated firmware's ISP console and boot firmware, and the USB bridge in front of the
// chip: what they take from the line and what they leave to the chip's frame handling.
#include <gtest/gtest.h>

#include "sim/usb_bridge.h"
#include "sim_wire.h"

using namespace simtest;
using korvsim::Mode;

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

const Bytes kRestartText = text("\r\nispboot if\r\nreboot\r\n");
const Bytes kSync(64, 0x55);
const std::string kReady = "Boot2 ISP Ready\r\n";

// Holds a simulated chip whose firmware has the ISP console, together with the clock that drives
// it. The default line speed is the rate at which the console takes the restart request.
struct IspChip {
    explicit IspChip(const std::string& type, std::uint32_t line_speed = 2000000,
                     const Bytes& password = {}) {
        korvsim::ChipConfig config;
        config.chip = type;
        config.firmware_isp = true;
        config.security.password = password;
        chip = std::make_unique<korvsim::SimChip>(std::move(config), clock);
        chip->set_line_speed(line_speed);
    }
    // The answer bytes that came within `ms` after feeding `in`.
    Bytes feed(const Bytes& in, int ms = 50) {
        // Answers can come at once from the chip's feed or only after time has passed, so both are
        // gathered: the direct answer first, then what a poll gives once the clock has moved on by
        // `ms`.
        Bytes out = chip->feed(in);
        clock.advance_us(ms * 1000);
        Bytes later = chip->poll();
        out.insert(out.end(), later.begin(), later.end());
        return out;
    }
    // Declared before the chip, which is built on it and follows its time, so that the clock is
    // destroyed last.
    FakeClock clock;
    std::unique_ptr<korvsim::SimChip> chip;
};

struct ConsoleCase {
    const char* name;
    std::uint32_t line_speed;
    std::string console_text;
    // Empty means that the sync gets no answer, and the test then also expects the chip to have
    // stayed in firmware mode.
    std::string answer;  // to the sync burst that follows
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class SimIspConsole : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(SimIspConsole, OnlyTheRestartRequestAtTheIspRateReachesTheBootFirmware) {
    const ConsoleCase& c = GetParam();
    IspChip isp("kr530", c.line_speed);
    // The restart request itself is not answered, so a host learns only from the sync whether it
    // was taken.
    EXPECT_EQ(isp.feed(text(c.console_text)), Bytes{});
    EXPECT_EQ(isp.feed(kSync), text(c.answer));
    EXPECT_EQ(isp.chip->mode(), c.answer.empty() ? Mode::firmware : Mode::isp_receiver);
}

// The first case is the one that works. The second sends the same text at half the rate, and the
// other two send only part of the request or different words.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimIspConsole,
    ::testing::Values(ConsoleCase{"restart", 2000000, "\r\nispboot if\r\nreboot\r\n", kReady},
                      ConsoleCase{"other_rate", 1000000, "\r\nispboot if\r\nreboot\r\n", ""},
                      ConsoleCase{"reboot_alone", 2000000, "\r\nreboot\r\n", ""},
                      ConsoleCase{"other_text", 2000000, "\r\nispboot\r\nrestart\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimIsp, BootFirmwareWaitsForTheSyncOnlyAWhile) {
    IspChip isp("kr530");
    // Two seconds pass here instead of the usual 50 ms, so the sync below comes after the boot
    // firmware has given up and the normal firmware runs again.
    isp.feed(kRestartText, 2000);
    EXPECT_EQ(isp.feed(kSync), Bytes{});
    EXPECT_EQ(isp.chip->mode(), Mode::firmware);
}

TEST(SimIsp, ShakehandChipHandsTheLineToTheBootRomOnTheGoFrame) {
    IspChip isp("kr310");
    isp.feed(kRestartText);
    EXPECT_EQ(isp.feed(kSync), text("Boot2 ISP Shakehand Suss\r\n" + kReady));
    EXPECT_EQ(isp.feed(kSync), Bytes{}) << "the rest of the sync is not a new handshake";
    // A frame with command 0xA0 and zero length. Until it arrives the chip stays with the boot
    // firmware, and afterwards command 0x10 is answered by the boot ROM with 24 data bytes behind
    // the 4-byte header.
    isp.feed({0xA0, 0x00, 0x00, 0x00});
    EXPECT_EQ(isp.chip->mode(), Mode::boot_rom);
    EXPECT_EQ(isp.feed(cmd(0x10, {}, false)).size(), 4u + 24u);
}

TEST(SimIsp, ReceiverTakesConsoleTextAndThePasswordBeforeCommands) {
    IspChip isp("kr530", 2000000, {0x12, 0x34});
    isp.feed(kRestartText);
    isp.feed(kSync);
    EXPECT_EQ(isp.feed(cmd(0x36)), fl(0x0a02));
    // Only the last password byte is wrong. The refusal does not end the session, as the right
    // password is taken straight after it.
    EXPECT_EQ(isp.feed(cmd(0x24, {0x12, 0x35}, false)), fl(0x0303));
    EXPECT_EQ(isp.feed(cmd(0x24, {0x12, 0x34}, false)), ok());
    // A host that asks for ISP mode again: its text is console text, not a frame.
    EXPECT_EQ(isp.feed(cat(kRestartText, cmd(0x36))), response({0xC8, 0x40, 0x16, 0x00}));
}

struct BridgeChip {
    BridgeChip() {
        korvsim::ChipConfig config;
        config.usb_bridge = true;
        chip = std::make_unique<korvsim::SimChip>(std::move(config), clock);
        bridge = std::make_unique<korvsim::UsbBridge>(*chip, clock);
    }
    FakeClock clock;
    // The bridge is built on this chip and drives it, so the order of the members matters: bridge,
    // chip and clock are destroyed in that order.
    std::unique_ptr<korvsim::SimChip> chip;
    std::unique_ptr<korvsim::UsbBridge> bridge;
};

TEST(SimUsbBridge, CommandsDriveThePinsAlsoWhenSplitAcrossReads) {
    BridgeChip b;
    EXPECT_EQ(b.chip->mode(), Mode::firmware);
    EXPECT_EQ(b.bridge->feed(kSync), Bytes{}) << "the firmware does not answer a sync";
    // The break falls inside the 5555 of the prefix, so the bridge has to remember a partial match
    // from one read to the next.
    b.bridge->feed(text("KORVANTIHUB55"));
    b.bridge->feed(cat(text("55RESET"), {0x00, 0x01}));
    EXPECT_EQ(b.chip->mode(), Mode::boot_rom);
    EXPECT_EQ(b.bridge->feed(kSync), ok());
    // The opposite of the split above: three commands in a single read, carried out in order. The
    // RTS pulse at the end restarts the chip, this time into its firmware.
    b.bridge->feed(text("KORVANTIHUB5555DTR0KORVANTIHUB5555RTS0KORVANTIHUB5555RTS1"));
    EXPECT_EQ(b.chip->mode(), Mode::firmware);
}

TEST(SimUsbBridge, DataEndingLikeACommandGoesOnAfterAShortQuiet) {
    BridgeChip b;
    b.bridge->feed(cat(text("KORVANTIHUB5555RESET"), {0x00, 0x00}));
    // The data ends in "KO", which is also how "KORVANTIHUB" begins, so the bridge cannot yet tell
    // whether a command follows.
    const Bytes frame = cmd(0x50, cat(words({0x22010000}), text("ABKO")), false);
    EXPECT_EQ(b.bridge->feed(frame), Bytes{});
    ASSERT_TRUE(b.bridge->next_due_us());
    // The due time is absolute, so the current time is taken off to move the clock exactly to it.
    // The empty feed then lets the held bytes through, and the chip can answer the completed
    // frame.
    b.clock.advance_us(*b.bridge->next_due_us() - b.clock.now_us());
    EXPECT_EQ(b.bridge->feed({}), ok());
}

}  // namespace
