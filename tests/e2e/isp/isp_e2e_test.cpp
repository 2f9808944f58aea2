// LoomLine over the UART paths that need the chip's own firmware or board: ISP mode, where a
// running firmware restarts into its boot firmware's ISP receiver; the ISP password after every
// handshake; and a USB bridge that resets the chip on in-band commands.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomLineResult;
using loomtest::LoomTest;
using loomtest::pattern;
using loomtest::ran;

// Runs LoomLine against a simulated chip and judges the run from several sides: its exit status
// and log text, the flash contents, and the frame log the simulator keeps. A test first calls
// start, then changes loader settings with set_cfg or declares the bridge, and then calls
// write_app, which builds the input files and does one run. Afterwards the frame log is read again
// from disk on each call, so what the chip received can be set against what the host reported. The
// parameterised suites keep chip differences in case structs, while the two bridge tests at the
// end use the fixture directly.
class IspE2e : public LoomTest {
  protected:
    fs::path frames() const { return work_dir / "frames.log"; }
    // The log path passed here is the one frame_lines, frame_log and refusals read later, so a
    // chip started without this helper would leave them nothing to check.
    void start(const std::string& chip, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--chip", chip, "--log", frames().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        start_chip(args);
    }
    // Writes the image at 0x1000 through a flash configuration file, in ISP mode or not.
    LoomLineResult write_app(const std::string& chip, bool isp) {
        write("proj/app.bin", app_image);
        // The image is named without a folder because it lies beside the configuration file in
        // proj. The flag becomes the text 1 or 0 under [cfg].
        const auto ini = write_text("proj/flash.ini", std::string("[cfg]\nboot2_isp_mode = ") +
                                                          (isp ? "1" : "0") +
                                                          "\n[app]\nfiledir = app.bin\n"
                                                          "address = 0x1000\n");
        return on_chip({"--chipname", chip, "--config", ini});
    }
    // The frame log lines of command `cmd`, in order.
    std::vector<std::string> frame_lines(const std::string& cmd) const {
        std::vector<std::string> lines;
        std::ifstream in(frames());
        for (std::string line; std::getline(in, line);) {
            // Plain text search, not JSON parsing: it relies on the log having no space after the
            // colon. The closing quote keeps a command from matching a longer one that starts the
            // same way. A log that cannot be opened gives an empty list, just like no match.
            if (line.find("\"cmd\":\"" + cmd + "\"") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    std::string frame_log() const {
        std::ifstream in(frames());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void set_cfg(const std::string& chip, const std::string& key, const std::string& value) {
        app.set_loader_cfg(chip, "LOAD_CFG", key, value);
    }

    // Both the source of the written file and the reference for the flash checks. At 0x1000 its
    // 0x2345 bytes end at 0x3344.
    const Bytes app_image = pattern(0x2345, 19);
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found three times in "aaaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct IspWriteCase {
    const char* name;
    const char* chip;
    bool go_frame;  // the shake-hand chips hand over with A0 00 00 00
    bool bridge;    // the board carries the USB bridge
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const IspWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class IspWrite : public IspE2e, public ::testing::WithParamInterface<IspWriteCase> {};

TEST_P(IspWrite, FirmwareRestartsIntoItsIspReceiverAndTheImageIsWritten) {
    const IspWriteCase& c = GetParam();
    // The bridge takes two steps, the simulator's flag and the declaration for the host side; the
    // other bridge tests pair them in the same order.
    if (c.bridge) {
        start(c.chip, {"--firmware-isp", "--usb-bridge"});
        declare_usb_bridge();
    } else {
        start(c.chip, {"--firmware-isp"});
    }
    const auto run = write_app(c.chip, true);
    ASSERT_TRUE(ran(run, 0, "ISP ready"));
    EXPECT_EQ(flash(0x1000, app_image.size()), app_image);
    EXPECT_EQ(frame_lines("console").size(), 2u) << "ispboot if, reboot";
    const auto go = frame_lines("isp_start");
    EXPECT_EQ(go.size(), c.go_frame ? 1u : 0u) << frame_log();
    if (c.go_frame) {
        EXPECT_NE(go[0].find("\"hex\":\"a0000000\""), std::string::npos) << go[0];
    }
    EXPECT_EQ(refusals(frames()), std::vector<std::string>{});
}

// The case name becomes the end of the test name, so it must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Chips, IspWrite,
                         ::testing::Values(IspWriteCase{"kr310", "kr310", true, false},
                                           IspWriteCase{"kr530", "kr530", false, false},
                                           IspWriteCase{"kr530_bridge", "kr530", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* name;
    const char* chip;
    // What LoomLine is configured to send; the password the chip expects is fixed in the test
    // body.
    const char* host_password;
    int status;
    // Texts that must all appear in the log of the same single run.
    std::vector<std::string> expected;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class IspPassword : public IspE2e, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(IspPassword, ChipChecksThePasswordThatFollowsTheIspHandshake) {
    const PasswordCase& c = GetParam();
    // Written before the chip starts, because the simulator receives its path as an argument.
    const auto file = write_text("pwd.hex", "0011223344556677\n");
    start(c.chip, {"--firmware-isp", "--password-file", file});
    set_cfg(c.chip, "password", c.host_password);
    const auto run = write_app(c.chip, true);
    for (const auto& text : c.expected) {
        EXPECT_TRUE(ran(run, c.status, text));
    }
    // Only the refusals the wrong password provokes: of the password and of what follows it.
    for (const auto& line : refusals(frames())) {
        // The hex is the reply behind the expected FL0a02: 46 4c is "FL" in ASCII, and the code
        // follows low byte first, so 02 0a reads 0a02.
        EXPECT_TRUE(line.find("\"cmd\":\"password\"") != std::string::npos ||
                    line.find("\"hex\":\"464c020a\"") != std::string::npos)
            << line;
    }
    // The loop above passes on an empty list, so this ties the two together: a successful run has
    // no refusals, and a failed one must have at least one.
    EXPECT_EQ(refusals(frames()).empty(), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, IspPassword,
    ::testing::Values(
        PasswordCase{"right_kr310", "kr310", "0011223344556677", 0, {"Set pswd ack is 4f4b"}},
        PasswordCase{"wrong_kr530",
                     "kr530",
                     "8899aabbccddeeff",
                     1,
                     {"Set pswd ack is 464c0303", "FL0a02(PASSWORD_MODE_NEED_PSW)",
                      "Get boot info failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The ISP handshake's outcomes, each against a firmware that behaves so (ISP time-out 1 s).
struct EdgeCase {
    const char* name;
    const char* chip;
    std::vector<std::string> sim_args;
    int status;
    std::string expected;
    // Text that must not appear in the log, which shows how far the run got before it ended.
    std::string absent;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class IspEdge : public IspE2e, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(IspEdge, HandshakeEndsAsTheFirmwareAnswers) {
    const EdgeCase& c = GetParam();
    std::vector<std::string> args{"--firmware-isp"};
    args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
    start(c.chip, args);
    set_cfg(c.chip, "isp_shakehand_timeout", "1");
    const auto run = write_app(c.chip, true);
    EXPECT_TRUE(ran(run, c.status, c.expected));
    EXPECT_FALSE(run.has(c.absent)) << run.log;
    // Holds for the failing cases too: they fail because an answer is missing, not because the
    // chip refused a frame.
    EXPECT_EQ(refusals(frames()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IspEdge,
    ::testing::Values(
        EdgeCase{"ready_in_time_kr420", "kr420", {}, 0, "ISP ready", "Send sync"},
        EdgeCase{"shakehand_without_ready_kr310",
                 "kr310",
                 {"--fault", "silent:isp_ready"},
                 1,
                 "Boot2 isp is not ready",
                 "Send sync"},
        EdgeCase{"shakehand_without_ready_kr420",
                 "kr420",
                 {"--fault", "silent:isp_ready"},
                 1,
                 "Boot2 isp is not ready",
                 "Send sync"},
        // The firmware's console listens at another rate: nothing answers, in ISP mode or after.
        EdgeCase{"no_answer_in_the_isp_time_out_kr530",
                 "kr530",
                 {"--isp-speed", "1000000"},
                 1,
                 "Handshake failed",
                 "ISP ready"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IspE2e, BridgeResetsTheChipOnItsInBandCommand) {
    start("kr310", {"--usb-bridge"});
    declare_usb_bridge();
    const auto run = write_app("kr310", false);
    ASSERT_TRUE(ran(run, 0, "USB serial port"));
    EXPECT_EQ(flash(0x1000, app_image.size()), app_image);
    // Until its reset command the bridge's chip runs its firmware, which answers nothing.
    const std::string log = frame_log();
    // Each search gives the first occurrence, and offsets in the log stand for time. A sync logged
    // before the reset command would therefore be found first and fail the order check.
    const auto command = log.find("\"cmd\":\"KORVANTIHUB5555RESET\"");
    const auto restart = log.find("\"dir\":\"pin\",\"cmd\":\"restart_boot_rom\"");
    const auto sync = log.find("\"cmd\":\"sync\"");
    ASSERT_NE(command, std::string::npos) << log.substr(0, 2000);
    EXPECT_LT(command, restart);
    EXPECT_LT(restart, sync);
    EXPECT_EQ(refusals(frames()), std::vector<std::string>{});
}

TEST_F(IspE2e, BridgeWhoseChipNeverAnswersFailsAfterTheConfiguredPasses) {
    std::vector<std::string> args{"--usb-bridge"};
    // Four silent faults, one more than the three passes configured below.
    for (int i = 0; i < 4; ++i) {
        args.insert(args.end(), {"--fault", "silent:sync"});
    }
    start("kr310", args);
    declare_usb_bridge();
    set_cfg("kr310", "shake_hand_retry", "3");
    const auto run = write_app("kr310", false);
    EXPECT_TRUE(ran(run, 1, "Handshake failed"));
    // The passes are counted on both sides: here in the host's log, next in the reset commands the
    // simulator logged. Three retries mean three passes in total, not one plus three.
    EXPECT_EQ(count(run.log, "USB serial port"), 3u) << run.log;
    EXPECT_EQ(frame_lines("KORVANTIHUB5555RESET").size(), 3u);
    EXPECT_EQ(refusals(frames()), std::vector<std::string>{});
}

}  // namespace
