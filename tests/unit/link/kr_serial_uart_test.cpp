// The serial link's port life cycle, device names, USB bridge detection, bridge commands and reset.
#include <gtest/gtest.h>

#include "core/korv_error_codes.h"
#include "link/kr_serial_uart.h"
#include "support/fake_serial_port.h"

namespace {

// Drives KRSerialUart over a fake port and a fake clock, so that retries, time-outs and the
// spacing of line changes are checked in exact milliseconds. A test opens the link with
// repeat_init, acts on it, and then reads what the port recorded: names, writes and a timed trace.
// How a reset is done depends on the system name and on whether the port list shows a bridge, so
// the detection has its own table and the resets set the list first. The fixture runs as "Linux";
// the last test builds its own link as "Darwin".
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class SerialUartTest : public ::testing::Test {
  protected:
    // The order matters: members are built from top to bottom, the port needs the clock, and the
    // link needs both.
    FakeClock clock;
    FakeSerialPort port{clock};
    KRSerialUart uart{port, clock, "Linux"};
};

// The port is opened under the name as it was spelt, without " (PROG)", while device() gives the
// same name in upper case.
TEST_F(SerialUartTest, ProgSuffixIsCutAndSpeedZeroMeansIspSpeed) {
    EXPECT_TRUE(uart.repeat_init({.device = "/dev/ttyUSB0 (PROG)", .speed = 0}));
    EXPECT_EQ(port.opened_name(), "/dev/ttyUSB0");
    EXPECT_EQ(uart.device(), "/DEV/TTYUSB0");
    EXPECT_EQ(uart.get_baudrate(), 2000000u);
}

// The other device name is ignored while the port is open, but the chip type is taken over along
// with the speed.
TEST_F(SerialUartTest, SecondInitOnlyChangesTheSpeed) {
    uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200});
    uart.repeat_init({.device = "/dev/ttyUSB7", .speed = 500000, .chip_type = "kr530"});
    EXPECT_EQ(port.open_calls(), 1);
    EXPECT_EQ(port.opened_name(), "/dev/ttyUSB0");
    EXPECT_EQ(uart.get_baudrate(), 500000u);
    EXPECT_EQ(uart.chip_type(), "kr530");
}

TEST_F(SerialUartTest, CloseThenInitOpensAgain) {
    uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200});
    uart.close();
    EXPECT_FALSE(uart.get_baudrate().has_value());
    EXPECT_TRUE(uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200}));
    EXPECT_EQ(port.open_calls(), 2);
}

TEST_F(SerialUartTest, OpenIsTriedThreeTimesOneSecondApart) {
    // The failure cause is shared by the whole process, so one left by an earlier test would spoil
    // the check at the end.
    korv_utils::clear_global();
    port.fail_opens(2);
    EXPECT_TRUE(uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200}));
    EXPECT_EQ(port.open_calls(), 3);
    // The attempts fall at 0, 1000 and 2000 ms. The third one succeeds, so no further wait
    // follows.
    EXPECT_EQ(clock.now_ms(), 2000);
    EXPECT_EQ(korv_utils::failure_cause(), "") << "a port that opened in the end is no cause";
}

// The run goes on without a port; the reason of the last attempt is kept for its last line.
TEST_F(SerialUartTest, PortThatNeverOpensLeavesTheLinkClosed) {
    korv_utils::clear_global();
    port.fail_opens(3);
    EXPECT_FALSE(uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200}));
    EXPECT_EQ(port.open_calls(), 3);
    EXPECT_EQ(korv_utils::failure_cause(),
              "cannot open port /dev/ttyUSB0: No such file or directory");
    uart.write({1, 2, 3});  // nothing happens without a port
    EXPECT_FALSE(uart.read(1).complete);
    EXPECT_FALSE(uart.get_baudrate().has_value());
}

// The chip sent "O" and lost the "K": the answer is late by one time-out, not by one for each
// piece that came.
TEST_F(SerialUartTest, PartialAnswerCostsOneTimeOut) {
    uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200});
    // The time-out is in seconds, the clock in milliseconds. A wait that started afresh after the
    // "O" would end near 120000 ms, far from the expected 60000.
    uart.set_timeout(60);
    port.push_input(text("O"));
    const std::int64_t start = clock.now_ms();
    EXPECT_NE(uart.deal_ack(), "OK");
    EXPECT_EQ(clock.now_ms() - start, 60000);
}

TEST_F(SerialUartTest, TimeOutIsKeptInSeconds) {
    uart.set_timeout(0.5);
    EXPECT_DOUBLE_EQ(uart.get_timeout(), 0.5);
}

struct BridgeResetCase {
    int cutoff_time;
    bool reset_revert;
    Bytes tail;
};

class BridgeResetTest : public SerialUartTest,
                        public ::testing::WithParamInterface<BridgeResetCase> {};

// The second tail byte is reset_revert. The first depends on the cut-off time: with reset_revert
// set, 1500 gives 1 and 50 gives 0.
TEST_P(BridgeResetTest, PolarityBytesFollowTheCommand) {
    uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200});
    uart.kr_usb_serial_write(GetParam().cutoff_time, GetParam().reset_revert);
    Bytes expected = text("KORVANTIHUB5555RESET");
    expected.insert(expected.end(), GetParam().tail.begin(), GetParam().tail.end());
    // The command and its tail must go out in one write: 20 characters and two bytes.
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Polarities, BridgeResetTest,
                         ::testing::Values(BridgeResetCase{1500, true, {1, 1}},
                                           BridgeResetCase{50, true, {0, 1}},
                                           BridgeResetCase{0, false, {0, 0}},
                                           BridgeResetCase{1000, false, {0, 0}}));

struct BridgeCase {
    const char* name;
    std::string system;
    SerialPortInfo port;
    std::string device;
    bool bridge;
};

class BridgeDetectTest : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeDetectTest, HardwareIdDecides) {
    const BridgeCase& c = GetParam();
    EXPECT_EQ(is_korvanti_bridge({c.port}, c.device, c.system), c.bridge);
}

const SerialPortInfo kBridgeA{"/dev/ttyACM0", "Hub", "USB VID:PID=FFFF:FFFF SER=1"};
const SerialPortInfo kBridgeB{"COM3", "Hub", "USB VID:PID=7A3D:B210 SER=2"};
const SerialPortInfo kPlain{"/dev/ttyUSB0", "CP2102", "USB VID:PID=10C4:EA60 SER=3"};
// Same port name and VID:PID as kBridgeB, but another description and no SER part. Windows must
// turn it down, while Darwin takes it as a bridge.
const SerialPortInfo kVirtual{"COM3", "Virtual COM", "USB VID:PID=7A3D:B210"};

// A matching hardware id is not enough: the entry must belong to the port in use, compared without
// regard to case or the "(PROG)" suffix, and an unknown system name gives false.
INSTANTIATE_TEST_SUITE_P(
    Ports, BridgeDetectTest,
    ::testing::Values(BridgeCase{"ffff", "Linux", kBridgeA, "/dev/ttyACM0", true},
                      BridgeCase{"b210_windows_lower", "Windows", kBridgeB, "com3", true},
                      BridgeCase{"prog_suffix", "Windows", kBridgeB, "COM3 (PROG)", true},
                      BridgeCase{"plain", "Linux", kPlain, "/dev/ttyUSB0", false},
                      BridgeCase{"other_port", "Linux", kBridgeA, "/dev/ttyACM1", false},
                      BridgeCase{"virtual_windows", "Windows", kVirtual, "COM3", false},
                      BridgeCase{"virtual_darwin", "Darwin", kVirtual, "COM3", true},
                      BridgeCase{"other_system", "Other", kBridgeA, "/dev/ttyACM0", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialUartTest, ResetOnPlainConverterPulsesTheLines) {
    port.set_ports({kPlain});
    uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200});
    uart.reset();
    // Each entry is the time in ms, the line and its new level: DTR is set at once, RTS follows
    // after 50 ms and is released after another 50.
    EXPECT_EQ(port.line_trace(), (std::vector<std::string>{"0 DTR 1", "50 RTS 1", "100 RTS 0"}));
}

TEST_F(SerialUartTest, ResetOnBridgeSendsOnlyItsCommands) {
    port.set_ports({kBridgeA});
    uart.repeat_init({.device = "/dev/ttyACM0", .speed = 115200});
    uart.reset();
    EXPECT_EQ(port.writes(),
              (std::vector<Bytes>{text("KORVANTIHUB5555DTR0"), text("KORVANTIHUB5555RTS0"),
                                  text("KORVANTIHUB5555RTS1")}));
    EXPECT_EQ(port.line_trace().size(), 3u);  // the three writes, no line changes
}

// No port list is set here, yet on Darwin both ways are used: first the three bridge commands of
// 19 bytes each, then the line changes. No wait lies between the last command and the first line
// change, so both are stamped 100.
TEST(SerialUartDarwinTest, ResetSendsBridgeCommandsAndLineSequence) {
    FakeClock clock;
    FakeSerialPort port{clock};
    KRSerialUart uart{port, clock, "Darwin"};
    uart.repeat_init({.device = "/dev/tty.usbserial", .speed = 115200});
    uart.reset();
    EXPECT_EQ(port.line_trace(),
              (std::vector<std::string>{"0 write 19", "50 write 19", "100 write 19", "100 DTR 1",
                                        "150 RTS 1", "200 RTS 0"}));
}

}  // namespace
