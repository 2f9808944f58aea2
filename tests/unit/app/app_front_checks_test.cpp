// The operation front's checks that fail before any chip contact, and its result conventions.
#include <sys/stat.h>

#include "app/cmd/korv_eflash_loader.h"
#include "app_test_dir.h"
#include "support/app_dir.h"
#include "support/fake_serial_port.h"

namespace {

// Builds a front whose ports are fakes and whose configuration is otherwise ready for a UART run.
// Each test spoils one part of the configuration, calls an operation, and then looks at the result
// text, the log and the number of ports made.
class AppFrontChecks : public AppTestDir {
  protected:
    void SetUp() override {
        AppTestDir::SetUp();
        FrontEnv env;
        // The lambda reads failing_opens when a port is made, so a test may still set it after
        // SetUp. It captures the fixture, which therefore has to outlive the front.
        auto count_port = [this] {
            ++ports_made;
            auto port = std::make_unique<FakeSerialPort>(clock);
            port->fail_opens(failing_opens);
            return port;
        };
        // The front and its loader each have a port factory. Both get the same one, so that
        // ports_made counts a port whichever of them asks for it.
        env.make_serial_port = count_port;
        env.loader.make_serial_port = count_port;
        env.loader.clock = &clock;
        front = std::make_unique<KorvEflashLoader>(env);
        config.param.interface_type = "Uart";
        config.param.comport_uart = "/dev/ttyFAKE0";
        config.param.chip_name = config.param.chip_type = "kr530";
        config.flash = RunFlash{};
    }

    // Declared before front, and so destroyed after it: the front's environment holds a pointer to
    // this clock.
    LockedFakeClock clock;
    int ports_made = 0;
    int failing_opens = 0;  // of every port made
    std::unique_ptr<KorvEflashLoader> front;
    RunConfig config;
};

TEST_F(AppFrontChecks, ReadsWithoutPortGiveTheNoPortText) {
    // A port that was never set and a port set to an empty string, as below, must give the same
    // text.
    config.param.comport_uart.reset();
    const std::string no_port =
        R"({"ErrorCode":"FFFF","ErrorMsg":"KORV INTERFACE HAS NO COM PORT"})";
    auto result = front->flash_read_thread(config);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, no_port);
    config.param.comport_uart = "";
    EXPECT_EQ(front->efuse_read_thread(config).text, no_port);
    EXPECT_TRUE(logged(no_port));
    EXPECT_EQ(ports_made, 0);
}

// The desktop program shows the result text of a failed operation: for a port that never
// opened it is the reason, not the code of the handshake that could not happen.
TEST_F(AppFrontChecks, APortThatNeverOpensIsTheFailureText) {
    const loomtest::AppDir app(loomtest::AppDir::Tree::copy);  // the chip's loader configuration
    // Takes effect although the front already exists, because the factory reads the count for each
    // port it makes.
    failing_opens = 1000;
    config.flash->start_addr = "0x0";
    config.flash->end_addr = "0xfff";
    const std::string cause = "cannot open port /dev/ttyFAKE0: No such file or directory";
    const FrontResult result = front->flash_erase_thread(config);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, cause);
    // Each match overwrites the one before, so the last error line remains: earlier errors may
    // differ, but the run has to end with the cause. Comparing the end of the line leaves room for
    // a prefix before "Error: ".
    std::string last_error;
    for (const auto& line : lines) {
        if (line.find("Error: ") != std::string::npos) {
            last_error = line;
        }
    }
    EXPECT_TRUE(last_error.ends_with("Error: " + cause)) << all_lines();
}

struct RangeCase {
    std::string start, end, error;
};

// GoogleTest finds this by argument type and prints a case as, for example, 0x2000..0x1000 instead
// of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.start << ".." << c.end;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one the fixture already has.
class AppFrontReadRange : public AppFrontChecks, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AppFrontReadRange, RefusesBadRanges) {
    config.flash->start_addr = GetParam().start;
    config.flash->end_addr = GetParam().end;
    auto result = front->flash_read_thread(config);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, GetParam().error);
    EXPECT_TRUE(logged("Error: " + GetParam().error));
    EXPECT_EQ(ports_made, 0);
}

// Equal addresses are refused too: 0x1000 to 0x1000 fails with the same text as a reversed range.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppFrontReadRange,
    ::testing::Values(
        RangeCase{"0x2000", "0x1000", "The start addr must be less than the end addr"},
        RangeCase{"0x1000", "0x1000", "The start addr must be less than the end addr"},
        RangeCase{"0xZZ", "0x1000", "The start addr is not hex"},
        RangeCase{"0x0", "0x1q", "The end addr is not hex"}));

TEST_F(AppFrontChecks, EfuseReadAddressesNeedHexDigitsAndPrefix) {
    config.flash->end_addr = "";
    EXPECT_EQ(front->efuse_read_thread(config).text, "Please check the end addr hex data");
    EXPECT_TRUE(logged("Error: Please check the end addr hex data"));
    // The end address is still empty here, yet the text is about the start: the start address is
    // checked first.
    config.flash->start_addr = "1x10";
    EXPECT_EQ(front->efuse_read_thread(config).text,
              "The start addr is hex data, it must begin with 0x");
}

TEST_F(AppFrontChecks, EraseRangeChecks) {
    config.flash->start_addr = "0x100";
    config.flash->end_addr = "0x10";
    const FrontResult result = front->flash_erase_thread(config);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "The start addr must be less than the end addr");
}

TEST_F(AppFrontChecks, FailingPreProgramStopsTheWriteBeforeTheChip) {
    // The configuration names the program "gen", while the script on disk carries the platform
    // suffix, gen-ubuntu. It is found in the folder of the configuration file.
    const auto prog = write_text("gen-ubuntu", "#!/bin/sh\nexit 2\n");
    // Without the execute permission the script could not start, and the test would not reach its
    // exit code 2.
    chmod(prog.c_str(), 0755);
    config.input_path.config = (dir / "flash.ini").string();
    config.param.pre_program = "gen";
    config.files.push_back({"app", "0x1000", prog, std::nullopt});
    auto result = front->flash_write_thread("multiple", config);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "Pre programming failed");
    EXPECT_EQ(ports_made, 0);
    // The failure travels in the result alone; the front does not log this text itself.
    EXPECT_FALSE(logged("Pre programming failed"));
}

TEST_F(AppFrontChecks, FirmwareEntryMakesASingleWriteWithoutPreProgram) {
    config.input_path.config = (dir / "flash.ini").string();
    // No such program exists, so an attempt to run it would end in the pre-program failure. The
    // efuse text below shows that a firmware entry skips this step, even in "multiple" mode.
    config.param.pre_program = "absent";
    config.files.push_back({"firmware", "0x0", (dir / "fw.bin").string(), std::nullopt});
    config.check_box.efuse = true;  // efuse asked for without data
    auto result = front->flash_write_thread("multiple", config);
    EXPECT_EQ(result.text, "No efuse file found");
    EXPECT_FALSE(logged("Start pre programming"));
    EXPECT_EQ(ports_made, 0);
}

}  // namespace
