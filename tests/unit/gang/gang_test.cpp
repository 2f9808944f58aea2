// LoomGang's pieces without boards: its command line, the board state from run events, the
// terminal and plain views, and the data tree copies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/gang/gang_args.h"
#include "app/gang/gang_run.h"
#include "app/gang/live_view.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

using loomtest::make_temp_dir;

// The error is a part of the message, not its whole text, so the wording around it may change.
struct ArgsCase {
    std::vector<std::string> words;
    const char* error;  // "" when the words are fine
};

class GangArgsTest : public testing::TestWithParam<ArgsCase> {};

// An empty expected text is found in any message, so for accepted words the first check cannot
// fail and the second one decides: arguments must be present exactly when no error is expected.
TEST_P(GangArgsTest, AcceptsOrNamesTheProblem) {
    const auto parse = parse_gang_args(GetParam().words);
    EXPECT_NE(parse.error.find(GetParam().error), std::string::npos) << parse.error;
    EXPECT_EQ(parse.args.has_value(), *GetParam().error == '\0');
}

// The "--" splits the gang's own options from the words passed on to each board. "--db" and
// "--product" are accepted before it and refused after it, as are "--port" and "--report", in the
// "--db=none" form as well as with a separate value.
INSTANTIATE_TEST_SUITE_P(
    Words, GangArgsTest,
    testing::Values(ArgsCase{{"--ports", "a,b", "--", "--write"}, ""},
                    ArgsCase{{"--ports=a", "--report-dir", "r", "--", "--write"}, ""},
                    ArgsCase{{"--", "--write"}, "--ports is required"},
                    ArgsCase{{"--ports", "a,,b", "--", "--write"}, "empty port"},
                    ArgsCase{{"--ports", "a,a", "--", "--write"}, "given twice"},
                    ArgsCase{{"--ports", "a", "--write"}, "unknown option --write"},
                    ArgsCase{{"--ports", "a"}, "must follow --"},
                    ArgsCase{{"--ports", "a", "--", "--port=b"}, "set by LoomGang"},
                    ArgsCase{{"--ports", "a", "--", "--report", "x"}, "set by LoomGang"},
                    ArgsCase{{"--ports", "a", "--db", "none", "--station", "A", "--product", "demo",
                              "--", "--write"},
                             ""},
                    ArgsCase{{"--ports", "a", "--", "--db=none"}, "set by LoomGang"},
                    ArgsCase{{"--ports", "a", "--", "--product", "demo"}, "set by LoomGang"},
                    ArgsCase{{"--ports"}, "needs a value"}));

// The table names the serial numbers given, a failed board's as void; without any it keeps its
// columns.
TEST(GangSummary, NamesTheSerialNumbersGiven) {
    // One board with a chip value and a serial number in use, and one that failed without either
    // optional value; an absent value shows as "-" in the table.
    BoardResult ok{
        "p1",      {BoardState::succeeded, 100, 0, ""}, "c84357000001", std::nullopt, 4.2,
        "p1.json", GivenSerial{"demo", 7, "used"}};
    BoardResult failed{"p2",
                       {BoardState::failed, 10, 0, "FLASH WRITE FAIL"},
                       std::nullopt,
                       std::nullopt,
                       1.0,
                       "p2.json",
                       GivenSerial{"demo", 8, "void"}};
    std::ostringstream table;
    print_summary(table, {ok, failed});
    // The spaces are part of the check: they pin the column widths. Serial 7 has the state "used"
    // and is printed as the bare number.
    EXPECT_NE(table.str().find("p1    c84357000001      -                 7                  "
                               "succeeded"),
              std::string::npos)
        << table.str();
    // Only the failed board's serial carries its state, so 8 appears as "8 (void)".
    EXPECT_NE(table.str().find(" 8 (void) "), std::string::npos) << table.str();
    // With the serial removed from the only board printed, the word "serial" must not appear
    // anywhere, header included.
    ok.serial.reset();
    std::ostringstream plain;
    print_summary(plain, {ok});
    EXPECT_EQ(plain.str().find("serial"), std::string::npos) << plain.str();
}

// Time is passed in with each event, so the rate is exact and the test never waits. on_event
// returns true when the state changes and false for progress alone, which is the flag the views
// below take as their last argument.
TEST(BoardProgress, FollowsTheStatesAndTheDataRate) {
    using Clock = BoardProgress::Clock;
    using namespace run_events;
    const Clock::time_point t0{};
    BoardProgress board;
    EXPECT_TRUE(board.on_event(PhaseStarted{Phase::erase}, t0));
    EXPECT_EQ(board.status().state, BoardState::erasing);
    EXPECT_TRUE(board.on_event(PhaseStarted{Phase::write}, t0));
    // 51200 of 102400 bytes after one second gives 50 percent and 51200 bytes/s, shown as 51200 /
    // 1024 = 50.0 KiB/s.
    EXPECT_FALSE(
        board.on_event(BytesDone{Phase::write, 51200, 102400}, t0 + std::chrono::seconds(1)));
    EXPECT_EQ(board.status().percent, 50);
    EXPECT_DOUBLE_EQ(board.status().rate_bytes_s, 51200);
    // The last argument is the width of the port column: "p1" is padded to 4 and followed by two
    // spaces. The line below uses width 2, so only the two spaces remain.
    EXPECT_EQ(format_board_line("p1", board.status(), 4), "p1    writing      50%     50.0 KiB/s");
    // The tool code is kept from this event and the state is settled by finish(). The failed line
    // then shows the code with its message in place of the rate, and the percentage stays where
    // the write stopped.
    board.on_event(RunEnded{Result::failure, "0036", "", "Error: the write failed", ""});
    board.finish(1, false);
    EXPECT_EQ(format_board_line("p1", board.status(), 2),
              "p1  failed       50%  ErrorCode: 0036, ErrorMsg: FLASH WRITE FAIL");
}

// What is known when a board's process ends: how it ended, and whether the gang had sent a stop by
// then.
struct EndCase {
    std::optional<int> exit_status;  // nullopt: a signal ended the process
    bool stop_sent;
    BoardState state;
};

class BoardEnd : public testing::TestWithParam<EndCase> {};

// LoomLine's own stop (128 + SIGINT, SIGTERM, SIGHUP) is "stopped" whoever sent the signal; a
// board that ended on its own before the gang's stop keeps its result.
TEST_P(BoardEnd, FollowsTheExitStatus) {
    // No events are fed in, so the state comes from the exit status and the stop flag alone.
    BoardProgress board;
    board.finish(GetParam().exit_status, GetParam().stop_sent);
    EXPECT_STREQ(state_name(board.status().state), state_name(GetParam().state));
}

// 130, 143 and 129 are 128 + 2, 128 + 15 and 128 + 1. 137 is 128 + 9, which is not one of those
// stops, so it counts as failed although it lies above 128. With no exit status the stop flag
// decides: stopped if the gang sent one, unfinished if not.
INSTANTIATE_TEST_SUITE_P(Ends, BoardEnd,
                         testing::Values(EndCase{0, true, BoardState::succeeded},
                                         EndCase{1, true, BoardState::failed},
                                         EndCase{130, false, BoardState::stopped},
                                         EndCase{143, true, BoardState::stopped},
                                         EndCase{129, true, BoardState::stopped},
                                         EndCase{137, false, BoardState::failed},
                                         EndCase{std::nullopt, true, BoardState::stopped},
                                         EndCase{std::nullopt, false, BoardState::unfinished}));

// Each line starts with a carriage return and an erase of the whole line, so a shorter text leaves
// nothing of a longer one behind. The second frame first moves up two lines, one per board, which
// works only while every frame has the same number of lines.
TEST(LiveView, RedrawsInPlaceOnATerminal) {
    std::ostringstream out;
    LiveView view(out, true, {"a", "bb"});
    BoardStatus writing;
    writing.state = BoardState::writing;
    // The index counts from 0 in the order of the ports given, so 1 is "bb". The names are padded
    // to the longest one.
    view.update(1, writing, true);
    EXPECT_EQ(out.str(),
              "\r\x1b[2Ka   connecting    0%\n\r\x1b[2Kbb  connecting    0%\n"
              "\x1b[2A\r\x1b[2Ka   connecting    0%\n\r\x1b[2Kbb  writing       0%\n");
}

// Without a terminal the output may be a file or a pipe, so no escape codes are written, and the
// board that did not change is not printed again.
TEST(LiveView, PrintsOnePlainLinePerStateChangeElsewhere) {
    std::ostringstream out;
    LiveView view(out, false, {"a", "bb"});
    BoardStatus writing;
    writing.state = BoardState::writing;
    view.update(1, writing, true);
    writing.percent = 40;
    view.update(1, writing, false);  // progress alone prints nothing
    EXPECT_EQ(out.str(), "bb  writing       0%\n");
}

// A stand-in for LoomLine in `dir`: a shell script with `body`, called as LoomLine would be
// ("--port", the port, the gang's words, "--report", the report path); a data tree beside it.
fs::path board_script(const fs::path& dir, const std::string& body) {
    // The inner block closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing. The permissions are set afterwards because a newly created file is
    // not executable.
    const fs::path program = dir / "board";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n" << body;
    }
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(dir / "tree" / "chips");
    return program;
}

// Ctrl-C: every board still running is stopped and reported so, none is left behind.
TEST(GangRun, AStopRequestStopsEveryRunningBoard) {
    const fs::path dir = make_temp_dir("gang-stop");
    // exec puts sleep in the shell's place, so a signal to the board's process reaches sleep
    // itself. Without it the shell could end and leave sleep running.
    const fs::path program = board_script(dir, "exec sleep 30\n");
    GangArgs args;
    args.ports = {"p1", "p2"};
    args.loomline_args = {"--write"};
    std::ostringstream out;
    // The last argument is the stop question; a value other than 0 asks for a stop. It answers 1
    // from the first call, long before the 30 seconds are over. sleep then dies by the signal
    // without an exit status, which counts as stopped because the gang sent the stop.
    const auto boards =
        run_gang(args, {program, dir / "tree", dir / "copies", ""}, out, false, [] { return 1; });
    ASSERT_EQ(boards.size(), 2u);
    for (const auto& board : boards) {
        EXPECT_EQ(board.status.state, BoardState::stopped) << board.port;
    }
    std::ostringstream table;
    print_summary(table, boards);
    EXPECT_NE(table.str().find("p2    -                 -                 stopped"),
              std::string::npos)
        << table.str();
    fs::remove_all(dir);
}

// Ctrl-C once a board has finished: that board keeps its result, the others are stopped, and the
// summary names only the report that was written.
TEST(GangRun, AStopAfterOneBoardFinishedStopsOnlyTheOthers) {
    const fs::path dir = make_temp_dir("gang-stop-late");
    // "$1" is "--port", so "$2" is the port. The empty loop walks through all the arguments and
    // leaves the last one, the report path, in the variable report. Only p1 writes a report and
    // exits; the others sleep until they are stopped.
    const fs::path program = board_script(dir,
                                          "if [ \"$2\" = p1 ]; then\n"
                                          "  for report; do :; done\n"
                                          "  echo '{}' > \"$report\"\n"
                                          "  exit 0\n"
                                          "fi\n"
                                          "exec sleep 30\n");
    GangArgs args;
    args.ports = {"p1", "p2", "p3"};
    args.report_dir = dir / "reports";
    std::ostringstream out;
    // The stop is requested only once the plain view has printed that p1 succeeded. This fixes the
    // order without any waiting time in the test, and it relies on the view writing to the same
    // stream that the question reads.
    const auto boards =
        run_gang(args, {program, dir / "tree", dir / "copies", ""}, out, false,
                 [&out] { return out.str().find("p1  succeeded") != std::string::npos ? 1 : 0; });
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].status.state, BoardState::succeeded);
    EXPECT_EQ(boards[1].status.state, BoardState::stopped);
    EXPECT_EQ(boards[2].status.state, BoardState::stopped);
    // The results come back in the order of the ports, whichever board ended first. p2 and p3 were
    // also given a report directory, but they were stopped before writing a file, so their paths
    // must be missing from the summary.
    write_summary(dir / "summary.json", boards);
    std::ifstream in(dir / "summary.json");
    const std::string summary(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(summary.find("\"report\": \"" + (dir / "reports" / "p1.json").string() + "\""),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("p2.json"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("p3.json"), std::string::npos) << summary;
    fs::remove_all(dir);
}

}  // namespace
