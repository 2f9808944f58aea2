// LoomGang against four korvsim instances, one of which refuses every flash write: the other
// three boards are programmed and verified, the fourth is reported failed with its reason.
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/gang/gang_args.h"
#include "core/process_runner.h"
#include "support/loom_harness.h"

using nlohmann::json;

namespace loomtest {
namespace {

TEST_F(LoomTest, GangProgramsEveryBoardAndReportsTheFailedOne) {
    std::vector<std::unique_ptr<KorvsimProcess>> boards;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> args = {"--chip", "kr310"};
        if (i == 2) {
            args.insert(args.end(), {"--fault", "refuse:flash_decompress_write:20:0006"});
        }
        boards.push_back(std::make_unique<KorvsimProcess>(args));
    }
    const Bytes image = pattern(40 * 1024, 11);
    const std::string file = write("image.bin", image);
    std::string ports;
    for (const auto& board : boards) {
        ports += (ports.empty() ? "" : ",") + board->port();
    }
    const auto reports = work_dir / "reports";
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const ProcessOutput out =
        run_process(gang, {gang, "--ports", ports, "--report-dir", reports.string(), "--work-dir",
                           (work_dir / "copies").string(), "--", "--chipname", "kr310", "--write",
                           "--flash", "--start", "0x10000", "--file", file});
    ASSERT_EQ(out.exit_code, 1) << out.out << out.err;

    std::ifstream summary_in(reports / "summary.json");
    const json summary = json::parse(summary_in);
    EXPECT_EQ(summary.at("result"), "failure");
    ASSERT_EQ(summary.at("boards").size(), 4u);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const json& board = summary.at("boards")[i];
        EXPECT_EQ(board.at("port"), boards[i]->port());
        std::ifstream report_in(reports / (port_file_name(boards[i]->port()) + ".json"));
        const json report = json::parse(report_in);
        const Bytes flash = read_file(boards[i]->flash_file());
        const Bytes written(flash.begin() + 0x10000,
                            flash.begin() + 0x10000 + static_cast<std::ptrdiff_t>(image.size()));
        if (i == 2) {
            EXPECT_EQ(board.at("result"), "failed");
            EXPECT_EQ(board.at("reason"), "FLASH WRITE FAIL");
            EXPECT_EQ(report.at("result").at("status"), "failure");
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

// Ctrl-C once the first of three boards has finished: the other two are stopped, LoomGang ends
// on its own terms, and the summary names only the report that was written.
TEST_F(LoomTest, GangInterruptedAfterOneBoardFinished) {
    std::vector<std::unique_ptr<KorvsimProcess>> boards;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {"--chip", "kr310"};
        if (i > 0) {
            args.insert(args.end(), {"--erase-ms-per-sector", "20000"});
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
    for (int wait = 0; wait < 1500 && !std::filesystem::exists(first); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(first)) << "the first board never finished";
    // Time for LoomGang to collect the finished board before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.kill(SIGINT);
    const ProcessOutput out = run.wait();
    EXPECT_EQ(out.exit_code, 1) << out.out;

    std::ifstream summary_in(reports / "summary.json");
    const json summary = json::parse(summary_in);
    ASSERT_EQ(summary.at("boards").size(), 3u);
    EXPECT_EQ(summary.at("boards")[0].at("result"), "succeeded");
    EXPECT_EQ(summary.at("boards")[0].at("report"), first.string());
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(summary.at("boards")[i].at("result"), "unfinished");
        EXPECT_TRUE(summary.at("boards")[i].at("report").is_null()) << summary.dump();
    }
}

TEST(GangUsage, UsageErrorsEndWithStatusTwo) {
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const ProcessOutput out = run_process(gang, {gang, "--ports", "a,b", "--", "--port", "c"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.err.find("Error: --port is set by LoomGang"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace loomtest
