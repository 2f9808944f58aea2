// LoomLine's speed options end to end: the fast link and skipped sectors from the command line,
// and the progress line on a terminal.
#include <cctype>

#include "support/loom_harness.h"

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

// Lines of the daily log that hold `text`.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The chunk records of a write: "Load" followed by a count ("Load 4096/36920 [11%]").
int chunk_records(const std::string& text) {
    int n = 0;
    const std::string head = " - Load";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        auto digit = text.find_first_not_of(' ', at + head.size());
        n += digit != std::string::npos && std::isdigit(static_cast<unsigned char>(text[digit]));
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

// On a terminal the chunk records become one line updated in place; the logs keep every record,
// as many as a run whose console is a pipe logs.
TEST_F(LoomTest, ProgressLineOnlyOnATerminalAndTheLogKeepsEveryRecord) {
    start_chip({"--chip", "kr530"});
    const auto path = write("fw.bin", pattern(0x9000, 8));
    const auto piped = on_chip({"--chipname", "kr530", "--firmware", path});
    ASSERT_EQ(piped.status, 0) << piped.log;
    const int records = chunk_records(piped.log);
    EXPECT_GT(records, 1);
    EXPECT_EQ(piped.log.find('\r'), std::string::npos);

    const auto shown = on_chip_at_terminal({"--chipname", "kr530", "--firmware", path});
    ASSERT_EQ(shown.status, 0) << shown.log;
    EXPECT_EQ(chunk_records(shown.log), 0) << shown.log;
    EXPECT_GT(count_of(shown.log, "\rWrite "), 1) << shown.log;
    EXPECT_TRUE(shown.has("All programming completed successfully"));
    // Both runs, each in the daily log and in its own run log.
    EXPECT_EQ(chunk_records(app.daily_log()), 4 * records);
}
