// LoomLine's speed options end to end: the fast link and skipped sectors from the command line,
// and the progress line on a terminal.
#include <fstream>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

// Lines of the daily log that hold `text`.
int daily_log_count(const fs::path& app_dir, const std::string& text) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(app_dir / "log")) {
        if (entry.path().filename().string().starts_with("loomdesk_")) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                n += line.find(text) != std::string::npos;
            }
        }
    }
    return n;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST_F(LoomTest, FastLinkAndSkipUnchangedFromTheCommandLine) {
    start_chip({"--chip", "kr530"});
    const Bytes fw = pattern(0x9000, 7);
    const auto path = write("fw.bin", fw);
    ASSERT_TRUE(ran(on_chip({"--chipname", "kr530", "--fast-link", "--firmware", path}), 0,
                    "Fast link: switching from 500000 to 2000000 baud"));
    const auto again =
        on_chip({"--chipname", "kr530", "--fast-link", "--skip-unchanged", "--firmware", path});
    EXPECT_TRUE(ran(again, 0, "Skip unchanged: 9 of 9 sectors unchanged"));
    EXPECT_EQ(flash(0, fw.size()), fw);
}

// On a terminal the chunk records become one line updated in place; the daily log keeps every
// record, as many as a run whose console is a pipe logs.
TEST_F(LoomTest, ProgressLineOnlyOnATerminalAndTheLogKeepsEveryRecord) {
    start_chip({"--chip", "kr530"});
    const auto path = write("fw.bin", pattern(0x9000, 8));
    const auto piped = on_chip({"--chipname", "kr530", "--firmware", path});
    ASSERT_EQ(piped.status, 0) << piped.log;
    const int records = count_of(piped.log, " - Load");
    EXPECT_GT(records, 1);
    EXPECT_EQ(piped.log.find('\r'), std::string::npos);

    const auto shown = on_chip_at_terminal({"--chipname", "kr530", "--firmware", path});
    ASSERT_EQ(shown.status, 0) << shown.log;
    EXPECT_EQ(count_of(shown.log, " - Load"), 0) << shown.log;
    EXPECT_GT(count_of(shown.log, "\rWrite "), 1) << shown.log;
    EXPECT_TRUE(shown.has("All programming completed successfully"));
    EXPECT_EQ(daily_log_count(app_dir, " - Load"), 2 * records);
}
