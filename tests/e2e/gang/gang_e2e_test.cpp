// LoomGang against four korvsim instances, one of which refuses every flash write: the other
// three boards are programmed and verified, the fourth is reported failed with its reason.
#include <fstream>
#include <nlohmann/json.hpp>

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

TEST(GangUsage, UsageErrorsEndWithStatusTwo) {
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const ProcessOutput out = run_process(gang, {gang, "--ports", "a,b", "--", "--port", "c"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.err.find("Error: --port is set by LoomGang"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace loomtest
