// The report's pieces without a chip: facts from run events, the run log, the --report option,
// key redaction.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/report/run_recorder.h"
#include "app/report/run_report.h"
#include "core/korv_log.h"
#include "core/run_trace.h"
#include "support/app_dir.h"

namespace {

using Clock = RunRecorder::Clock;

// The recorder is driven with hand-made times instead of the real clock, so each duration below is
// an exact difference between two event offsets.
TEST(RunRecorder, TakesTheFactsAndPhasesFromTheRunsEvents) {
    using namespace run_events;
    // The zero time point is only an origin; every later time is given as an offset from it.
    const Clock::time_point t0{};
    RunRecorder recorder(t0);
    // Each number is the event's offset in milliseconds. Several events may share one offset, but
    // the offsets must not go backwards, since the durations are differences between them.
    const std::vector<std::pair<int, RunEvent>> events = {
        {0, FactLearned{Fact::port, "/dev/ttyS9"}},
        {1, FactLearned{Fact::line_speed, "2000000"}},
        {1, FactLearned{Fact::interface, "uart"}},
        {2, PhaseStarted{Phase::handshake}},
        {2, FactLearned{Fact::chip_id, "c84357123456"}},
        {3, PhaseStarted{Phase::flash_identify}},
        {3, FactLearned{Fact::jedec_id, "c84016"}},
        {3, FactLearned{Fact::flash_size, "0x00400000"}},
        {3, PhaseEnded{Phase::flash_identify}},
        {4, FileStarted{"/fw/app.bin", 0x10000, 8192}},
        {10, PhaseStarted{Phase::erase}},
        {12, PhaseEnded{Phase::erase}},
        {30, PhaseStarted{Phase::write}},
        {90, BytesDone{Phase::write, 8192, 8192}},
        {90, PhaseStarted{Phase::verify}},
        {100, PhaseEnded{Phase::verify}},
        {100, FileEnded{true, 5000}},
        {101, RunEnded{Result::failure, "FFFF", "", "Error: late", ""}},
    };
    for (const auto& [ms, event] : events) {
        recorder.record(event, t0 + std::chrono::milliseconds(ms));
    }
    // The end lies after RunEnded at 101 ms, which shows that the total runs up to finish() and
    // not to the last event: 120, not 101.
    recorder.finish(t0 + std::chrono::milliseconds(120));
    const RecordedFacts& f = recorder.facts();
    EXPECT_EQ(f.port, "/dev/ttyS9");
    EXPECT_EQ(f.interface, "uart");
    // The speed arrives as the text "2000000" and is stored as a number, while the flash size
    // stays text.
    EXPECT_EQ(f.speed, 2000000);
    EXPECT_EQ(f.chip_id, "c84357123456");
    EXPECT_EQ(f.jedec_id, "c84016");
    EXPECT_EQ(f.flash_size, "0x00400000");
    ASSERT_EQ(f.operations.size(), 1u);
    EXPECT_EQ(f.operations[0].file, "/fw/app.bin");
    // The address goes the other way: FileStarted carries a number and the report holds hex text.
    EXPECT_EQ(f.operations[0].address, "0x10000");
    EXPECT_EQ(f.operations[0].wire_bytes, 5000);
    // FileStarted at 4 ms to FileEnded at 100 ms gives 96.
    EXPECT_DOUBLE_EQ(f.operations[0].duration_ms, 96);
    // Bring-up lasts from the start until erase begins at 10 ms; the file start at 4 ms does not
    // end it.
    EXPECT_DOUBLE_EQ(f.bring_up_ms, 10);
    // Erase counts up to the start of the write phase, 30 - 10 = 20, although its PhaseEnded came
    // at 12 ms.
    EXPECT_DOUBLE_EQ(f.erase_ms, 20);
    // Write has no PhaseEnded; the start of verify closes it, 90 - 30 = 60.
    EXPECT_DOUBLE_EQ(f.data_ms, 60);
    EXPECT_DOUBLE_EQ(f.verify_ms, 10);
    EXPECT_DOUBLE_EQ(f.total_ms, 120);
    EXPECT_EQ(f.last_error, "Error: late");
}

// Two runs that save their run logs in the same second: each report names the log of its own
// run, not the newest file of the folder.
TEST(RunReport, NamesTheRunLogItsRunSaved) {
    const loomtest::AppDir app;
    // With the time fixed, both logs are saved in the same second, so time alone cannot tell their
    // names apart.
    korv_utils::set_time_source(
        [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000)); });
    std::vector<std::string> named;
    for (const std::string text : {"first run", "second run"}) {
        // A new trace is made in each pass before anything is logged or saved, so it covers this
        // run's save and can lead the report to the right file.
        const korv_utils::RunTrace trace;
        korv_utils::printf(text);
        korv_utils::local_log_save("runs", "");
        RunRecorder recorder;
        recorder.on_event(run_events::run_ended(true, trace, ""));
        recorder.finish();
        const RunOutcome outcome{{}, 0, false, "", app.dir(), app.path("runs")};
        const auto run_log = build_report(recorder.facts(), outcome).at("logs").at("run_log");
        // This has to stop the test, because get<std::string>() below throws when the value is not
        // a string.
        ASSERT_TRUE(run_log.is_string()) << run_log;
        std::ifstream in(run_log.get<std::string>());
        std::stringstream held;
        held << in.rdbuf();
        // The content is checked as well as the path, since a well-formed path could still lead to
        // the other run's log.
        EXPECT_NE(held.str().find(text), std::string::npos) << run_log << ": " << held.str();
        named.push_back(run_log);
    }
    korv_utils::set_time_source({});
    EXPECT_NE(named[0], named[1]);
}

// One command line and the form in which it may be shown; words that hold no secret must come back
// unchanged.
struct RedactCase {
    std::vector<std::string> words;
    std::vector<std::string> shown;
};

class Redact : public testing::TestWithParam<RedactCase> {};

TEST_P(Redact, HidesEveryKeyValue) {
    EXPECT_EQ(redact_command_line(GetParam().words), GetParam().shown);
}

// Both "--opt value" and "--opt=value" are covered. "--keyfile" begins with "--key" but keeps its
// value, so names must match whole. A database URL loses only its password and keeps the user and
// host.
INSTANTIATE_TEST_SUITE_P(
    Words, Redact,
    testing::Values(
        RedactCase{{"--key", "0011", "--iv", "22"}, {"--key", "<redacted>", "--iv", "<redacted>"}},
        RedactCase{{"--sk=/k/a.pem", "--pk_str=abc"}, {"--sk=<redacted>", "--pk_str=<redacted>"}},
        RedactCase{{"--pk", "/k/p.pem", "--sk_str", "s", "--file", "f"},
                   {"--pk", "<redacted>", "--sk_str", "<redacted>", "--file", "f"}},
        RedactCase{{"--keyfile", "x", "--port", "p"}, {"--keyfile", "x", "--port", "p"}},
        RedactCase{{"--db", "postgresql://line:pw@db/loom", "--db=postgresql://l:pw@db/x"},
                   {"--db", "postgresql://line@db/loom", "--db=postgresql://l@db/x"}}));

// An absent path and an empty one differ: a trailing "--report" gives nullopt, "--report=" gives
// "". Both are usage errors.
struct OptionCase {
    std::vector<std::string> words;
    std::optional<std::string> path;
    std::vector<std::string> rest;
    bool usage_error;
};

class ReportOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ReportOptionTest, TakesTheOptionOffTheRunsWords) {
    const auto option = take_report_option(GetParam().words);
    EXPECT_EQ(option.path, GetParam().path);
    // The option and its value are removed while the other words keep their order, so the run
    // never sees "--report".
    EXPECT_EQ(option.words, GetParam().rest);
    EXPECT_EQ(option.usage_error.has_value(), GetParam().usage_error);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReportOptionTest,
    testing::Values(OptionCase{{"--write", "--report", "r.json"}, "r.json", {"--write"}, false},
                    OptionCase{{"--report=a.json", "--read"}, "a.json", {"--read"}, false},
                    OptionCase{{"--read"}, std::nullopt, {"--read"}, false},
                    OptionCase{{"--read", "--report"}, std::nullopt, {"--read"}, true},
                    OptionCase{{"--report="}, "", {}, true}));

}  // namespace
