// LoomLine over the OpenOCD link against korvsim, end to end through the real OpenOCD: LoomLine
// starts OpenOCD with the korvsim adapter and the chip's target configuration, OpenOCD drives
// korvsim's JTAG port over remote_bitbang. Each test has its own korvsim, JTAG port and console
// port, so the tests run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "core/process_runner.h"
#include "debug_client.h"
#include "link/tcp_listeners.h"
#include "support/loom_harness.h"
#include "support/process_tree.h"
#include "support/tcp_port.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageSize = 24 * 1024;

class LoomLineOpenocd : public loomtest::LoomTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(find_on_search_path("openocd"))
            << "openocd is missing: scripts/install-deps installs it";
    }
    void TearDown() override {
        unsetenv("KORVSIM_JTAG_PORT");
        unsetenv("KORVSIM_DEBUG_SOCKET");
    }

    // korvsim with its JTAG port (and the further korvsim options `more`); the chip's loader
    // configuration picks the korvsim adapter and a console port of this test's own.
    void start(const std::string& chip, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"--chip", chip, "--jtag-port", "0"});
        start_chip(more);
        setenv("KORVSIM_JTAG_PORT", std::to_string(sim->jtag_port()).c_str(), 1);
        setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
        console_port = free_loopback_port();
        app.set_loader_cfg(chip, "LOAD_CFG", "openocd_config", "korvsim");
        app.set_loader_cfg(chip, "LOAD_CFG", "openocd_console_port", std::to_string(console_port));
    }

    loomtest::LoomLineResult on_openocd(const std::string& chip, std::vector<std::string> args) {
        args.insert(args.begin(), {"--interface", "openocd", "--chipname", chip});
        return loomline(args);
    }

    // An OpenOCD process started for this test's console port that is still there.
    bool openocd_left() const {
        const std::string mine = "telnet_port " + std::to_string(console_port);
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::string cmdline((std::istreambuf_iterator<char>(in)), {});
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find("openocd") != std::string::npos &&
                cmdline.find(mine) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::uint16_t console_port = 0;
};

struct ChipCase {
    const char* chip;
    const char* loader_xtal;
};

class LoomLineOpenocdChips : public LoomLineOpenocd,
                             public ::testing::WithParamInterface<ChipCase> {};

// kr310 goes through tgt_310.cfg, kr530 through tgt_420.cfg and its own start at the loader's
// entry word.
TEST_P(LoomLineOpenocdChips, WriteReadBackAndErase) {
    const std::string chip = GetParam().chip;
    start(chip);
    const Bytes image = loomtest::pattern(kImageSize, 11);
    auto run = on_openocd(
        chip, {"--write", "--flash", "--start", "0x11000", "--file", write("app.bin", image)});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(0x11000, kImageSize), image);
    EXPECT_FALSE(openocd_left());
    // A run that succeeded shows no error, OpenOCD's own included.
    EXPECT_FALSE(run.has("Error:")) << run.log;

    // The loader went into RAM through OpenOCD ("load_image"), from its byte 192 on.
    const Bytes loader = read(app_dir / "chips" / chip / "eflash_loader" /
                              ("eflash_loader_" + std::string(GetParam().loader_xtal) + ".bin"));
    korvsim_client::DebugClient debug;
    ASSERT_TRUE(debug.connect_from_env()) << debug.error();
    EXPECT_EQ(debug.read(8, 0x22010000, loader.size() - 192),
              Bytes(loader.begin() + 192, loader.end()));
    debug.disconnect();

    const auto out = (work_dir / "back.bin").string();
    run = on_openocd(chip,
                     {"--read", "--flash", "--start", "0x11000", "--len", "0x6000", "--file", out});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(read(out), image);

    run = on_openocd(chip, {"--erase", "--flash", "--start", "0x12000", "--end", "0x12fff"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(0x12000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(flash(0x11000, 0x1000), Bytes(image.begin(), image.begin() + 0x1000));
    EXPECT_FALSE(openocd_left());
}

INSTANTIATE_TEST_SUITE_P(Chips, LoomLineOpenocdChips,
                         ::testing::Values(ChipCase{"kr310", "40m"}, ChipCase{"kr530", "auto"}),
                         [](const auto& info) { return std::string(info.param.chip); });

// --verify-only through OpenOCD: the flash differs from app.bin in the byte at 0x48010.
TEST_F(LoomLineOpenocd, VerifyOnlyNamesTheDifferingSector) {
    const Bytes image = loomtest::pattern(0x10000, 9);
    Bytes held = image;
    held[0x8010] ^= 0xFF;
    start("kr530", {"--flash-file",
                    write("flash.bin", loomtest::flash_holding(0x400000, {{0x40000, held}}))});
    const auto run = on_openocd("kr530", {"--verify-only", "--write", "--flash", "--start",
                                          "0x40000", "--file", write("app.bin", image)});
    EXPECT_TRUE(loomtest::ran(run, 1, "differs from the files in 0x48000-0x48FFF"));
    EXPECT_EQ(flash(0x40000, held.size()), held);
    EXPECT_FALSE(openocd_left());
}

TEST_F(LoomLineOpenocd, RamImageLandsAndRuns) {
    start("kr420");
    const std::string image = ram_image("kr420");
    const auto run = on_openocd("kr420", {"--ram", "--firmware", image});
    ASSERT_EQ(run.status, 0) << run.log;
    const Bytes file = read(image);
    korvsim_client::DebugClient debug;
    ASSERT_TRUE(debug.connect_from_env()) << debug.error();
    EXPECT_EQ(debug.read(8, 0x22010000, file.size() - 192), Bytes(file.begin() + 192, file.end()));
    EXPECT_EQ(debug.request("HALTED"), "0");
    EXPECT_FALSE(openocd_left());
}

TEST_F(LoomLineOpenocd, ConsolePortThatIsNoPortIsAConfigurationError) {
    start("kr310");
    app.set_loader_cfg("kr310", "LOAD_CFG", "openocd_console_port", "44x4");
    const auto run =
        on_openocd("kr310", {"--erase", "--flash", "--start", "0x0", "--end", "0xfff"});
    EXPECT_TRUE(loomtest::ran(run, 1, "openocd_console_port '44x4' is not a TCP port number"));
    EXPECT_TRUE(run.has("000B")) << run.log;
    EXPECT_FALSE(run.has("/openocd -f")) << "no server is started";
}

// A second chip with its JTAG port, for runs side by side; the environment then points at it.
std::unique_ptr<KorvsimProcess> second_chip(const std::string& chip) {
    auto sim = std::make_unique<KorvsimProcess>(
        std::vector<std::string>{"--chip", chip, "--jtag-port", "0"});
    setenv("KORVSIM_JTAG_PORT", std::to_string(sim->jtag_port()).c_str(), 1);
    return sim;
}

void wait_until_listening(std::uint16_t port) {
    while (!loomtest::tcp_port_in_use(port)) {
        usleep(20 * 1000);
    }
}

TEST_F(LoomLineOpenocd, SecondRunOnATakenConsolePortNeverReachesTheFirstChip) {
    start("kr310");
    const Bytes image = loomtest::pattern(kImageSize, 12);
    const std::vector<std::string> write_args = {
        "--interface", "openocd", "--chipname", "kr310",  "--write",
        "--flash",     "--start", "0x11000",    "--file", write("app.bin", image)};
    auto first = start_loomline(write_args);
    wait_until_listening(console_port);
    const auto other = second_chip("kr310");
    const auto second = loomline(write_args);
    EXPECT_TRUE(loomtest::ran(second, 1,
                              "the OpenOCD console port " + std::to_string(console_port) +
                                  " is in use by another program"));
    EXPECT_TRUE(second.has("0009")) << second.log;
    const auto run = finish(*first);
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(0x11000, kImageSize), image);
    EXPECT_FALSE(openocd_left());
}

TEST_F(LoomLineOpenocd, FreeConsolePortsLetTwoRunsWorkSideBySide) {
    start("kr310");
    app.set_loader_cfg("kr310", "LOAD_CFG", "openocd_console_port", "0");
    const Bytes images[] = {loomtest::pattern(kImageSize, 13), loomtest::pattern(kImageSize, 14)};
    std::unique_ptr<BackgroundProcess> runs[2];
    std::unique_ptr<KorvsimProcess> other;
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            other = second_chip("kr310");
        }
        runs[i] = start_loomline({"--interface", "openocd", "--chipname", "kr310", "--write",
                                  "--flash", "--start", "0x11000", "--file",
                                  write("app" + std::to_string(i) + ".bin", images[i])});
    }
    for (auto& run : runs) {
        const auto result = finish(*run);
        EXPECT_EQ(result.status, 0) << result.log;
    }
    EXPECT_EQ(flash(0x11000, kImageSize), images[0]);
    const Bytes all = read(other->flash_file());
    EXPECT_EQ(Bytes(all.begin() + 0x11000, all.begin() + 0x11000 + kImageSize), images[1]);
}

struct SignalCase {
    const char* name;
    int signal;
};

class LoomLineOpenocdStop : public LoomLineOpenocd,
                            public ::testing::WithParamInterface<SignalCase> {};

// The signal comes while the run works through OpenOCD: the run ends at the next command with
// 128 + the signal, OpenOCD goes with it, and the board is free for the next run.
TEST_P(LoomLineOpenocdStop, EndsTheRunAndItsServer) {
    start("kr310");
    const Bytes image = loomtest::pattern(kImageSize, 15);
    const std::string report = (work_dir / "report.json").string();
    auto run = start_loomline({"--interface", "openocd", "--chipname", "kr310", "--write",
                               "--flash", "--start", "0x11000", "--file", write("app.bin", image),
                               "--report", report});
    wait_until_listening(console_port);
    run->kill(GetParam().signal);
    const auto stopped = finish(*run);
    EXPECT_TRUE(loomtest::ran(stopped, 128 + GetParam().signal,
                              "Error: Stopped by signal " + std::to_string(GetParam().signal)));
    EXPECT_FALSE(openocd_left());
    EXPECT_FALSE(loomtest::tcp_port_in_use(console_port));
    EXPECT_NE(app.read_text("project/report.json").find("\"status\": \"stopped\""),
              std::string::npos);
    const auto again = on_openocd(
        "kr310", {"--write", "--flash", "--start", "0x11000", "--file", write("app.bin", image)});
    ASSERT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(flash(0x11000, kImageSize), image);
}

INSTANTIATE_TEST_SUITE_P(Signals, LoomLineOpenocdStop,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed outright cannot end its server: the server ends by its parent-death signal, and
// the next run finds the board and the console port free.
TEST_F(LoomLineOpenocd, KilledRunLeavesNoServer) {
    start("kr310");
    const Bytes image = loomtest::pattern(kImageSize, 16);
    auto run = start_loomline({"--interface", "openocd", "--chipname", "kr310", "--write",
                               "--flash", "--start", "0x11000", "--file", write("app.bin", image)});
    const pid_t server = loomtest::wait_for_descendant(run->pid(), "openocd");
    wait_until_listening(console_port);
    run->kill(SIGKILL);
    finish(*run);
    EXPECT_TRUE(loomtest::ends(server));
    EXPECT_FALSE(openocd_left());
    const auto again = on_openocd(
        "kr310", {"--write", "--flash", "--start", "0x11000", "--file", write("app.bin", image)});
    ASSERT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(flash(0x11000, kImageSize), image);
}

struct FailCase {
    const char* name;
    const char* adapter;  // openocd_config
    bool hide_openocd;    // LoomLine runs with a search path without openocd
    const char* shows;    // what the log must show of the failure
};

class LoomLineOpenocdFails : public LoomLineOpenocd,
                             public ::testing::WithParamInterface<FailCase> {};

TEST_P(LoomLineOpenocdFails, ExitOneWithTheReasonAndNoServerLeft) {
    const FailCase& c = GetParam();
    start("kr310");
    app.set_loader_cfg("kr310", "LOAD_CFG", "openocd_config", c.adapter);
    const std::string path = std::getenv("PATH");
    if (c.hide_openocd) {
        setenv("PATH", app_dir.c_str(), 1);
    }
    const auto out = (work_dir / "never.bin").string();
    const auto run = on_openocd(
        "kr310", {"--read", "--flash", "--start", "0x0", "--len", "0x100", "--file", out});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_TRUE(run.has(c.shows)) << run.log;
    EXPECT_TRUE(run.has("Failed to connect openocd server")) << run.log;
    EXPECT_TRUE(run.has("0009")) << run.log;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(openocd_left());
    EXPECT_FALSE(loomtest::tcp_port_in_use(console_port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoomLineOpenocdFails,
    ::testing::Values(FailCase{"ProgramMissing", "korvsim", true, "openocd was found neither"},
                      // No FTDI adapter here: OpenOCD itself refuses and says so.
                      FailCase{"AdapterRefused", "rv_dbg_plus", false,
                               "unable to open ftdi device"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
