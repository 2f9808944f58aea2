// korvsim's JTAG port driven by the real OpenOCD over remote_bitbang, with the shipped target
// configurations: memory written through OpenOCD shows on the debug socket and the other way
// round, and OpenOCD's run control reaches the core.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/process_runner.h"
#include "debug_client.h"
#include "support/korvsim_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

const fs::path kConfigs = fs::path(LOOM_BUILD_DIR) / "bin" / "utils" / "openocd";

class SimJtag : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fails rather than skips when the tool is absent, and lets `openocd()` dereference the
        // same lookup without a check.
        ASSERT_TRUE(find_on_search_path("openocd"))
            << "openocd is missing: scripts/install-deps installs it";
    }

    void start(const std::string& chip) {
        // Port 0 asks for a free port, so the real number has to be read back from the simulator.
        sim = std::make_unique<KorvsimProcess>(
            std::vector<std::string>{"--chip", chip, "--jtag-port", "0"});
        // Both variables are set before the debug client connects and before OpenOCD is started,
        // which inherits them. The final 1 replaces values left by an earlier test in the same
        // process.
        setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
        setenv("KORVSIM_JTAG_PORT", std::to_string(sim->jtag_port()).c_str(), 1);
        ASSERT_TRUE(debug.connect_from_env()) << debug.error();
    }

    // OpenOCD with korvsim's adapter and a target configuration, running `commands` after init.
    ProcessOutput openocd(const std::string& target, const std::vector<std::string>& commands) {
        // The arguments run in order: configuration files, then the server ports switched off so
        // that parallel runs do not compete for the default numbers, then `init`, which has to
        // come before commands that touch the target.
        std::vector<std::string> argv{*find_on_search_path("openocd"),
                                      "-f",
                                      (kConfigs / "if_korvsim.cfg").string(),
                                      "-f",
                                      (kConfigs / target).string(),
                                      "-c",
                                      "gdb_port disabled",
                                      "-c",
                                      "tcl_port disabled",
                                      "-c",
                                      "telnet_port disabled",
                                      "-c",
                                      "init"};
        for (const auto& command : commands) {
            argv.insert(argv.end(), {"-c", command});
        }
        // Without this OpenOCD would stay up as a server after the last command and the run would
        // not end by itself.
        argv.insert(argv.end(), {"-c", "shutdown"});
        return run_process(argv[0], argv);
    }

    std::unique_ptr<KorvsimProcess> sim;
    // Declared after `sim`, so the client is destroyed before the simulator it is connected to.
    korvsim_client::DebugClient debug;
};

struct TargetCase {
    const char* chip;
    const char* target;
};

class SimJtagTargets : public SimJtag, public ::testing::WithParamInterface<TargetCase> {};

// Crosses the two paths to the same memory: what the debug socket writes is read by OpenOCD, and
// what OpenOCD writes is read back over the socket. Separate address blocks keep the checks from
// overlapping.
TEST_P(SimJtagTargets, MemoryBothWays) {
    start(GetParam().chip);
    const Bytes block = loomtest::pattern(1024, 5);
    const fs::path file = fs::path(sim->dir()) / "block.bin";
    loomtest::write_file(file, block);
    // Bytes are in little-endian order: 78 56 34 12 reads back as the word 12345678, and a byte
    // read from one address further on gives 56 34 12.
    ASSERT_TRUE(debug.write(32, 0x22012000, {0x78, 0x56, 0x34, 0x12, 0xef, 0xbe, 0xad, 0xde}));
    const auto run = openocd(
        GetParam().target,
        {"load_image " + file.string() + " 0x22010000 bin", "mww 0x22011000 0xcafef00d",
         "mwb 0x22011005 0x5a", "mwh 0x22011006 0x1234", "mdw 0x22012000 2", "mdb 0x22012001 3"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // OpenOCD prints its command results to standard error, so the matches look there and not in
    // `out`.
    EXPECT_NE(run.err.find("0x22012000: 12345678 deadbeef"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0x22012001: 56 34 12"), std::string::npos) << run.err;
    EXPECT_EQ(debug.read(8, 0x22010000, block.size()), block);
    // Traces the three writes: the word cafef00d fills bytes 0 to 3 lowest first, byte 4 is
    // untouched and stays 0, 0x5a lands at 5, and the half word 0x1234 becomes 34 12 at 6 and 7.
    EXPECT_EQ(debug.read(8, 0x22011000, 8), (Bytes{0x0d, 0xf0, 0xfe, 0xca, 0, 0x5a, 0x34, 0x12}));
}

// The target file is listed per chip because it cannot be derived from the name: kr530 shares
// `tgt_420.cfg` with kr420e.
INSTANTIATE_TEST_SUITE_P(Chips, SimJtagTargets,
                         ::testing::Values(TargetCase{"kr310", "tgt_310.cfg"},
                                           TargetCase{"kr420e", "tgt_420.cfg"},
                                           TargetCase{"kr530", "tgt_420.cfg"}),
                         [](const auto& info) { return std::string(info.param.chip); });

// Registers can be reached only while the core is halted, so each "reg pc" shows a halt; when
// OpenOCD leaves, the core runs again.
TEST_F(SimJtag, RunControlReachesTheCore) {
    start("kr310");
    const auto run =
        openocd("tgt_310.cfg", {"halt", "reg pc 0x22010040", "reg pc", "reset halt", "reg pc"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto set = run.err.find("pc (/32): 0x22010040");
    ASSERT_NE(set, std::string::npos) << run.err;
    // Searching from `set` onwards demands that the reset value is printed after the one written,
    // so it shows the reset moved the program counter.
    EXPECT_NE(run.err.find("pc (/32): 0x90000000", set), std::string::npos) << run.err;
    // korvsim notices OpenOCD's leaving on its next poll of the connection.
    std::optional<std::string> halted = debug.request("HALTED");
    // Polls for at most 500 times 10 ms, about five seconds. An empty reply also differs from "0",
    // so a failed request is retried instead of ending the loop.
    for (int i = 0; i < 500 && halted != "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        halted = debug.request("HALTED");
    }
    EXPECT_EQ(halted, "0");
}

// Pairs a kr530 with the kr310 configuration and runs no commands beyond `init`, so the message
// has to come from OpenOCD's own comparison of the chip's id with the expected one.
TEST_F(SimJtag, AnotherChipIdIsRefused) {
    start("kr530");
    const auto run = openocd("tgt_310.cfg", {});
    EXPECT_NE(run.err.find("UNEXPECTED: 0x10530ffd"), std::string::npos) << run.err;
}

}  // namespace
