// The termios serial port over a pseudo-terminal, the way korvsim serves the chip.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/korv_error.h"
#include "core/korv_log.h"
#include "link/posix_serial_port.h"
#include "support/test_data.h"

namespace {

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // Raw master side, so that bytes pass unchanged in both directions.
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    void TearDown() override {
        port.close();
        ::close(slave);
        ::close(master);
    }
    void chip_sends(const Bytes& data) {
        ASSERT_EQ(::write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    int master = -1;
    int slave = -1;
    std::string path;
    PosixSerialPort port;
};

TEST_F(PtyTest, ReadReturnsExactlyWhatArrivedBeforeTheTimeOut) {
    port.open(path, 115200);
    chip_sends({0x4F, 0x4B, 0x01});
    EXPECT_EQ(port.read(5, 50), (Bytes{0x4F, 0x4B, 0x01}));
    EXPECT_TRUE(port.read(5, 0).empty());
}

TEST_F(PtyTest, WritesReachTheChipSideUnchanged) {
    port.open(path, 115200);
    const Bytes frame{0x0D, 0x0A, 0x11, 0x00, 0x13, 0xFF};
    port.write(frame);
    Bytes got(frame.size());
    ASSERT_EQ(::read(master, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, frame);
}

TEST_F(PtyTest, DiscardDropsWaitingInput) {
    port.open(path, 115200);
    chip_sends({1, 2, 3});
    pollfd ready{slave, POLLIN, 0};  // the pty hands bytes over asynchronously
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    port.discard_input();
    EXPECT_TRUE(port.read(3, 0).empty());
}

TEST_F(PtyTest, PseudoTerminalHasNoModemLinesAndThatIsNoError) {
    port.open(path, 115200);
    EXPECT_NO_THROW(port.set_dtr(false));
    EXPECT_NO_THROW(port.set_rts(true));
}

TEST_F(PtyTest, AnySpeedUpToThreeMegabaudIsAccepted) {
    port.open(path, 2000000);
    for (std::uint32_t baud : {115200u, 500000u, 1234567u, 3000000u}) {
        port.set_baud(baud);
        EXPECT_EQ(port.baud(), baud);
    }
}

TEST(PosixSerialPortTest, MissingDeviceThrowsWithTheSystemText) {
    PosixSerialPort port;
    try {
        port.open("/dev/loom-no-such-port", 115200);
        FAIL() << "open succeeded";
    } catch (const KorvError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
    EXPECT_FALSE(port.is_open());
}

// A USB-serial adapter's latency timer (here a stand-in sysfs tree for the pty) is 1 ms while
// the port is open and back at its old value after; a port without one is left alone quietly.
TEST_F(PtyTest, LatencyTimerIsLoweredWhileOpenAndRestoredOnClose) {
    std::vector<std::string> logged;
    korv_utils::set_output_hook([&](std::string_view line) { logged.emplace_back(line); });
    const auto sysfs = loomtest::make_temp_dir("sysfs");
    const auto device = sysfs / "class" / "tty" / std::filesystem::path(path).filename() / "device";
    std::filesystem::create_directories(device);
    auto timer = [&] {
        std::ifstream in(device / "latency_timer");
        std::string value;
        in >> value;
        return value;
    };
    std::ofstream(device / "latency_timer") << "16\n";

    PosixSerialPort adapter(sysfs);
    adapter.open(path, 2000000);
    EXPECT_EQ(timer(), "1");
    adapter.close();
    EXPECT_EQ(timer(), "16");

    port.open(path, 2000000);  // the real sysfs has no timer for a pseudo-terminal
    port.close();
    korv_utils::set_output_hook({});
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("set to 1 ms (was 16 ms)"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("Latency timer restored to 16 ms"), std::string::npos) << logged[1];
    std::filesystem::remove_all(sysfs);
}

}  // namespace
