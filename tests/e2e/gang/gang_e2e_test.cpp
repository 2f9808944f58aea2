// LoomGang against four korvsim instances, one of which refuses every flash write: the other
// three boards are programmed and verified, the fourth is reported failed with its reason.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/gang/gang_args.h"
#include "core/process_runner.h"
#include "support/loom_harness.h"
#include "support/process_tree.h"

using nlohmann::json;

namespace loomtest {
namespace {

// Runs LoomGang as a process of its own with one korvsim per port, then judges it by what it
// leaves: exit status, summary.json, the report of each board, the simulated flash and the process
// tree. In the command line, the words before "--" are for LoomGang and those after it describe
// the write for the boards. The tests that send a signal first wait until the boards have reached
// a known point and note the process ids below LoomGang, because those can no longer be found
// through its pid once it has ended.
TEST_F(LoomTest, GangProgramsEveryBoardAndReportsTheFailedOne) {
    std::vector<std::unique_ptr<KorvsimProcess>> boards;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> args = {"--chip", "kr310"};
        // The refusing board is the third of four, so boards on both sides of it have to succeed
        // despite its failure.
        if (i == 2) {
            args.insert(args.end(), {"--fault", "refuse:flash_decompress_write:20:0006"});
        }
        boards.push_back(std::make_unique<KorvsimProcess>(args));
    }
    const Bytes image = pattern(40 * 1024, 11);
    const std::string file = write("image.bin", image);
    std::string ports;
    for (const auto& board : boards) {
        // The comma goes in front of every port but the first: "a", then "a,b".
        ports += (ports.empty() ? "" : ",") + board->port();
    }
    const auto reports = work_dir / "reports";
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const ProcessOutput out =
        run_process(gang, {gang, "--ports", ports, "--report-dir", reports.string(), "--work-dir",
                           (work_dir / "copies").string(), "--", "--chipname", "kr310", "--write",
                           "--flash", "--start", "0x10000", "--file", file});
    // One failed board out of four is enough for status 1. The test stops here on another status,
    // since the files read below depend on the run.
    ASSERT_EQ(out.exit_code, 1) << out.out << out.err;

    std::ifstream summary_in(reports / "summary.json");
    const json summary = json::parse(summary_in);
    EXPECT_EQ(summary.at("result"), "failure");
    ASSERT_EQ(summary.at("boards").size(), 4u);
    // The summary lists the boards in the order of --ports, so one index serves for the simulator,
    // its summary entry and the board with the fault.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const json& board = summary.at("boards")[i];
        EXPECT_EQ(board.at("port"), boards[i]->port());
        // The report's name comes from the port through port_file_name, the same function the
        // interrupted run below uses to find its first report.
        std::ifstream report_in(reports / (port_file_name(boards[i]->port()) + ".json"));
        const json report = json::parse(report_in);
        const Bytes flash = read_file(boards[i]->flash_file());
        // Cuts out the written range: 40 KiB from 0x10000 is 40960 bytes, so it ends before
        // 0x1A000.
        const Bytes written(flash.begin() + 0x10000,
                            flash.begin() + 0x10000 + static_cast<std::ptrdiff_t>(image.size()));
        if (i == 2) {
            EXPECT_EQ(board.at("result"), "failed");
            EXPECT_EQ(board.at("reason"), "FLASH WRITE FAIL");
            EXPECT_EQ(report.at("result").at("status"), "failure");
            // Asks only that the flash differs from the image, whatever part of it the failed run
            // may have changed.
            EXPECT_NE(written, image);
        } else {
            EXPECT_EQ(board.at("result"), "succeeded") << board.dump();
            EXPECT_EQ(report.at("result").at("status"), "success");
            EXPECT_EQ(written, image) << boards[i]->port();
        }
    }
    // Without a terminal the view is plain lines, one per board and state, then the table.
    EXPECT_EQ(out.out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.out.find(boards[1]->port() + "  succeeded"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("FLASH WRITE FAIL"), std::string::npos) << out.out;
}

// Ctrl-C once the first of three boards has finished: the other two are stopped and report it,
// the first keeps its result, and no board process is left behind.
TEST_F(LoomTest, GangInterruptedAfterOneBoardFinished) {
    std::vector<std::unique_ptr<KorvsimProcess>> boards;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {"--chip", "kr310"};
        // Only the first board erases at the simulator's usual speed. The others need 10000 ms for
        // each sector, so they are still erasing when the first is done.
        if (i > 0) {
            args.insert(args.end(), {"--erase-ms-per-sector", "10000"});
        }
        boards.push_back(std::make_unique<KorvsimProcess>(args));
    }
    const std::string file = write("image.bin", pattern(4 * 1024, 12));
    const auto reports = work_dir / "reports";
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    BackgroundProcess run(
        gang,
        {gang, "--ports", boards[0]->port() + "," + boards[1]->port() + "," + boards[2]->port(),
         "--report-dir", reports.string(), "--work-dir", (work_dir / "copies").string(), "--",
         "--chipname", "kr310", "--write", "--flash", "--start", "0x10000", "--file", file});
    const auto first = reports / (port_file_name(boards[0]->port()) + ".json");
    // Waits for the first board's report for at most 1500 rounds of 20 ms, about 30 seconds plus
    // the time of the checks.
    for (int wait = 0; wait < 1500 && !std::filesystem::exists(first); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(first)) << "the first board never finished";
    // Time for LoomGang to collect the finished board before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Taken before the signal, while the boards are still below LoomGang. A finished board that
    // had not been collected yet would count as a third process here.
    const std::vector<pid_t> children = descendants(run.pid());
    ASSERT_EQ(children.size(), 2u) << "the two boards still erasing";
    run.kill(SIGINT);
    const ProcessOutput out = run.wait();
    EXPECT_EQ(out.exit_code, 1) << out.out;
    // Checked only after run.wait(), so a board that outlives LoomGang itself shows up as a
    // failure.
    for (const pid_t child : children) {
        EXPECT_FALSE(still_running(child)) << "process " << child << " was left behind";
    }

    std::ifstream summary_in(reports / "summary.json");
    const json summary = json::parse(summary_in);
    ASSERT_EQ(summary.at("boards").size(), 3u);
    EXPECT_EQ(summary.at("boards")[0].at("result"), "succeeded");
    EXPECT_EQ(summary.at("boards")[0].at("report"), first.string());
    for (std::size_t i = 1; i < 3; ++i) {
        const json& board = summary.at("boards")[i];
        EXPECT_EQ(board.at("result"), "stopped") << summary.dump();
        // Signal 15 is SIGTERM, although the test sent SIGINT to LoomGang: the reason names the
        // signal that ended the board's own run, not the one that LoomGang received.
        EXPECT_EQ(board.at("reason"), "Error: Stopped by signal 15");
        std::ifstream report_in(board.at("report").get<std::string>());
        EXPECT_EQ(json::parse(report_in).at("result").at("status"), "stopped");
        // The printed table's row of the board, after the live view's lines.
        const auto table = out.out.rfind("\nport ");
        ASSERT_NE(table, std::string::npos) << out.out;
        // The space after the port keeps a name ending in 1 from matching one ending in 10.
        const auto row = out.out.find("\n" + boards[i]->port() + " ", table);
        ASSERT_NE(row, std::string::npos) << out.out;
        // row is the position of the newline before the row. With row at 100 and the next newline
        // at 140, this takes 39 characters from 101. If no newline follows, the length is huge and
        // substr stops at the end of the text.
        const std::string line = out.out.substr(row + 1, out.out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(" stopped "), std::string::npos) << line;
    }
}

// LoomGang killed outright cannot stop its boards: each board's LoomLine ends by its parent-death
// signal instead of programming on with nobody watching.
TEST_F(LoomTest, GangKilledOutrightTakesItsBoardsAlong) {
    std::vector<std::unique_ptr<KorvsimProcess>> boards;
    std::string ports;
    for (int i = 0; i < 3; ++i) {
        // The slow erase, 2000 ms a sector, keeps the boards busy long enough to be still at work
        // when LoomGang is killed.
        boards.push_back(std::make_unique<KorvsimProcess>(
            std::vector<std::string>{"--chip", "kr310", "--erase-ms-per-sector", "2000"}));
        ports += (ports.empty() ? "" : ",") + boards.back()->port();
    }
    const std::string file = write("image.bin", pattern(40 * 1024, 12));
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    BackgroundProcess run(
        gang, {gang, "--ports", ports, "--report-dir", (work_dir / "reports").string(),
               "--work-dir", (work_dir / "copies").string(), "--", "--chipname", "kr310", "--write",
               "--flash", "--start", "0x10000", "--file", file});
    std::vector<pid_t> children;
    // The kill must not come before all three boards have been started, or there would be fewer
    // processes to check.
    while (children.size() < 3) {
        children = descendants(run.pid());
    }
    // SIGKILL cannot be caught, so no clean-up code of LoomGang runs.
    run.kill(SIGKILL);
    run.wait();
    // run.wait() covers LoomGang alone, so each board is followed by the process id noted before
    // the kill.
    for (const pid_t child : children) {
        EXPECT_TRUE(ends(child)) << "process " << child << " was left behind";
    }
}

// Ctrl-C while the one board works through OpenOCD (on korvsim's JTAG port): the board is
// stopped and reported so, and neither its LoomLine nor its OpenOCD is left behind.
TEST_F(LoomTest, GangInterruptedWhileABoardWorksThroughOpenocd) {
    // A missing openocd fails the test instead of skipping it.
    ASSERT_TRUE(find_on_search_path("openocd"))
        << "openocd is missing: scripts/install-deps installs it";
    start_chip({"--chip", "kr310", "--jtag-port", "0"});
    // Set before LoomGang is started, because a running process does not see later changes to its
    // parent's environment. The port is the one the simulator reports, not the 0 it was given.
    setenv("KORVSIM_JTAG_PORT", std::to_string(sim->jtag_port()).c_str(), 1);
    app.set_loader_cfg("kr310", "LOAD_CFG", "openocd_config", "korvsim");
    app.set_loader_cfg("kr310", "LOAD_CFG", "openocd_console_port", "0");
    const std::string file = write("image.bin", pattern(24 * 1024, 13));
    const auto reports = work_dir / "reports";
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    BackgroundProcess run(
        gang, {gang, "--ports", sim->port(), "--report-dir", reports.string(), "--work-dir",
               (work_dir / "copies").string(), "--", "--interface", "openocd", "--chipname",
               "kr310", "--write", "--flash", "--start", "0x11000", "--file", file});
    // The signal has to arrive while OpenOCD is running; sent earlier, it would test only the
    // stopping of LoomLine.
    wait_for_descendant(run.pid(), "openocd");
    const std::vector<pid_t> below = descendants(run.pid());
    run.kill(SIGINT);
    const ProcessOutput out = run.wait();
    // Removed before the first ASSERT after the run, so that a failure cannot leave the variable
    // set for later tests in this process.
    unsetenv("KORVSIM_JTAG_PORT");
    EXPECT_EQ(out.exit_code, 1) << out.out;
    EXPECT_EQ(below.size(), 2u) << "the board's LoomLine and its OpenOCD";
    for (const pid_t process : below) {
        EXPECT_FALSE(still_running(process)) << "process " << process << " was left behind";
    }
    std::ifstream summary_in(reports / "summary.json");
    const json summary = json::parse(summary_in);
    ASSERT_EQ(summary.at("boards").size(), 1u);
    EXPECT_EQ(summary.at("boards")[0].at("result"), "stopped") << summary.dump();
}

// Needs no fixture and no simulator: a and b are not real ports, and the --port after "--" must be
// refused as a usage error. That gives status 2, where a run with a failed board gives 1.
TEST(GangUsage, UsageErrorsEndWithStatusTwo) {
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const ProcessOutput out = run_process(gang, {gang, "--ports", "a,b", "--", "--port", "c"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.err.find("Error: --port is set by LoomGang"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace loomtest
