// The serial console: reset on open, line assembly in the reader thread, close.
#include <algorithm>

#include "app_test_dir.h"
#include "link/cli_inf_uart.h"
#include "support/fake_serial_port.h"

namespace {

// Drives a CliInfUart against a fake serial port and a fake clock, then checks its log and the
// port's trace. A test fills `input` and `ports` first, because the factory in make_console()
// hands them to the fake when the console asks for a port. `port` is a plain pointer to that fake,
// whose ownership goes to the console, so it is read while the console still lives. The reader has
// its own thread, so a test waits for the last line before it closes and counts.
class AppCliInfUart : public AppTestDir {
  protected:
    CliInfUart make_console() {
        return CliInfUart(
            115200,
            [this] {
                auto fake = std::make_unique<FakeSerialPort>(clock);
                port = fake.get();
                fake->push_input(input);
                fake->set_ports(ports);
                return fake;
            },
            clock);
    }
    // Waits (without a time limit of its own: ctest's time-out guards it) until the reader
    // logged the line.
    void wait_for_line(CliInfUart& console, const std::string& line) {
        while (console.last_line() != line) {
            std::this_thread::yield();
        }
    }

    LockedFakeClock clock;
    FakeSerialPort* port = nullptr;
    Bytes input;
    std::vector<SerialPortInfo> ports;
};

TEST_F(AppCliInfUart, LogsEachCarriageReturnLineOnceAndDropsMultiByteCharacters) {
    // Covers a CR LF pair, a lone LF, a two-byte character and a lone CR. Only CR ends a line:
    // "hello", LF, "wor", the dropped character and "ld" come out as "helloworld".
    const std::string text = "boot ok\r\nhello\nwor\xc3\xa9ld\rlast\r";
    input.assign(text.begin(), text.end());
    auto console = make_console();
    // The text after the port name is cut off, and the speed given here replaces the constructor's
    // 115200.
    ASSERT_TRUE(console.open("/dev/ttyFAKE0 (PROG)", "921600"));
    EXPECT_TRUE(console.is_open());
    wait_for_line(console, "last");
    EXPECT_TRUE(console.close());
    EXPECT_FALSE(console.is_open());
    EXPECT_EQ(port->opened_name(), "/dev/ttyFAKE0");
    EXPECT_EQ(port->baud(), 921600u);
    for (const char* chip_line : {"boot ok", "helloworld", "last"}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    // Log lines carry a prefix, so only the end is compared; the "
                                    // - " keeps a longer line that ends alike from counting.
                                    return l.ends_with(std::string(" - ") + chip_line);
                                }),
                  1)
            << chip_line;
    }
    EXPECT_TRUE(logged("Open /dev/ttyFAKE0 Success"));
    EXPECT_TRUE(logged("Close /dev/ttyFAKE0 Success"));
}

TEST_F(AppCliInfUart, OpenResetsTheChipIntoNormalStartUp) {
    auto console = make_console();
    ASSERT_TRUE(console.open("/dev/ttyFAKE0"));
    EXPECT_FALSE(console.open("/dev/ttyFAKE0"));  // already open
    EXPECT_TRUE(console.close());
    const auto trace = port->line_trace();
    ASSERT_GE(trace.size(), 3u);
    // Entries read time, signal, level: both lines go to 1 at time 0, and RTS drops at 10.
    EXPECT_EQ(trace[0], "0 DTR 1");
    EXPECT_EQ(trace[1], "0 RTS 1");
    EXPECT_EQ(trace[2], "10 RTS 0");
    EXPECT_EQ(console.mode(), "general");
}

TEST_F(AppCliInfUart, KorvantiBridgeIsResetByInBandCommands) {
    ports = {{"/dev/ttyFAKE0", "Bridge", "USB VID:PID=7A3D:B210 SER=0001"}};
    auto console = make_console();
    ASSERT_TRUE(console.open("/dev/ttyFAKE0 (PROG)"));
    EXPECT_EQ(console.mode(), "korvanti");
    EXPECT_TRUE(logged("serial type is korvanti"));
    EXPECT_TRUE(console.close());
    const auto writes = port->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(std::string(writes[0].begin(), writes[0].end()), "KORVANTIHUB5555DTR0");
    EXPECT_EQ(std::string(writes[2].begin(), writes[2].end()), "KORVANTIHUB5555RTS1");
    const auto trace = port->line_trace();
    // 19 is the length of one command: "KORVANTIHUB5555" has 15 characters and "DTR0" four more.
    EXPECT_EQ(trace[1], "10 write 19");
    // A port missing from the list keeps the mode found before.
    ports.clear();
    ASSERT_TRUE(console.open("/dev/ttyFAKE0"));
    EXPECT_EQ(console.mode(), "korvanti");
    EXPECT_TRUE(console.close());
}

TEST_F(AppCliInfUart, EmptyPortBadSpeedAndClosedConsole) {
    auto console = make_console();
    EXPECT_FALSE(console.open(""));
    EXPECT_TRUE(logged("Serial port is not found"));
    EXPECT_FALSE(console.open("/dev/ttyFAKE0", "fast"));
    EXPECT_TRUE(logged("Error: invalid speed fast"));
    EXPECT_FALSE(console.is_open());
    // Closing a console that never opened counts as success.
    EXPECT_TRUE(console.close());
}

TEST_F(AppCliInfUart, PortThatCannotOpenIsReported) {
    // make_console() is not used, as this fake must be told to fail its first opening.
    CliInfUart console(
        115200,
        [this] {
            auto fake = std::make_unique<FakeSerialPort>(clock);
            fake->fail_opens(1);
            return fake;
        },
        clock);
    EXPECT_FALSE(console.open("/dev/ttyFAKE9"));
    EXPECT_TRUE(logged("Open /dev/ttyFAKE9 Fail"));
}

}  // namespace
