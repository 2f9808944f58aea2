// The JSON lines of the run events: every kind there and back, and the lines a reader skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/events/event_json.h"
#include "app/events/events_file.h"
#include "app/events/path_option.h"

namespace {

using namespace run_events;

// Takes the event itself as the parameter, so each value listed under Kinds becomes a test of its
// own. The plain TESTs of the same name further down do not use this class.
class EventLine : public testing::TestWithParam<RunEvent> {};

// Writes an event, reads the line and writes the result again. The head check pins the order
// schema, event, ms at the start of the line, with 1234 as the time given here.
TEST_P(EventLine, ReadsBackAsWritten) {
    const event_json::TimedEvent timed{1234, GetParam()};
    const std::string line = event_json::to_line(timed);
    const std::string head = std::string(R"({"schema":1,"event":")") +
                             event_json::kind_name(GetParam()) + R"(","ms":1234)";
    EXPECT_EQ(line.substr(0, head.size()), head);
    const auto back = event_json::from_line(line);
    ASSERT_TRUE(back.has_value()) << line;
    // The index tells which kind the variant holds. The fields are compared through the second
    // line written, which needs no equality operator on the event types.
    EXPECT_EQ(back->event.index(), GetParam().index());
    EXPECT_EQ(event_json::to_line(*back), line);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventLine,
    testing::Values(RunEvent{PhaseStarted{Phase::flash_identify}},
                    RunEvent{PhaseEnded{Phase::verify, false}},
                    RunEvent{FileStarted{"/fw/app.bin", 0x10000, 262144, true}},
                    RunEvent{FileEnded{true, 131072}}, RunEvent{FileEnded{false, std::nullopt}},
                    RunEvent{BytesDone{Phase::write, 4096, 262144}},
                    RunEvent{Retry{"flash_decompress_write"}},
                    RunEvent{FactLearned{Fact::chip_id, "c84357123456"}},
                    RunEvent{RunEnded{Result::failure, "0036", "{\"ErrorCode\": \"0036\"}",
                                      "Error: the write failed", "/opt/loom/log/1_.log"}},
                    RunEvent{RunEnded{Result::stopped, "", "", "Error: Stopped by signal 15",
                                      "/opt/loom/log/20261215072843__2.log"}}));

// A writer from before the run log was named in the last event: its line still reads.
TEST(EventLine, RunEndedWithoutRunLogReads) {
    const auto back = event_json::from_line(
        R"({"schema":1,"event":"run_ended","ms":9,"result":"failure","tool_code":"FFFF",)"
        R"("message":"","error_line":""})");
    ASSERT_TRUE(back.has_value());
    // The missing run_log key must give an empty string, not a refused line. std::get throws on
    // another kind, so this also checks that the line was read as RunEnded.
    EXPECT_EQ(std::get<RunEnded>(back->event).run_log, "");
}

// Each line fails for a different reason: empty, plain log text, another schema number, an unknown
// kind, an unknown phase name, text where a number belongs, and JSON that is not an object. The
// reader must answer nullopt to each one, so a caller can go on with the next line.
TEST(EventLine, SkipsWhatItDoesNotKnow) {
    for (const char* line : {
             "",
             "[21:00:00.000] - Load  4096/8192 [50%]",
             R"({"schema":2,"event":"retry","ms":1,"what":"x"})",
             R"({"schema":1,"event":"paused","ms":1})",
             R"({"schema":1,"event":"phase_started","ms":1,"phase":"polish"})",
             R"({"schema":1,"event":"bytes_done","ms":1,"phase":"write","done":"a lot"})",
             R"(["schema",1])",
         }) {
        EXPECT_FALSE(event_json::from_line(line).has_value()) << line;
    }
}

// The path is nullopt both when the option is absent and when its value is missing; only
// usage_error tells the two apart.
struct OptionCase {
    std::vector<std::string> words;
    std::optional<std::string> path;
    std::vector<std::string> rest;
    bool usage_error;
};

class EventsOption : public testing::TestWithParam<OptionCase> {};

// The words left over must keep their order, because they are what remains for the run once the
// option is taken out.
TEST_P(EventsOption, TakesTheOptionOffTheRunsWords) {
    const auto option = take_path_option(GetParam().words, "--events", "a file");
    EXPECT_EQ(option.path, GetParam().path);
    EXPECT_EQ(option.words, GetParam().rest);
    EXPECT_EQ(option.usage_error.has_value(), GetParam().usage_error);
}

// Both spellings are covered, "--events -" and "--events=e.jsonl". "--eventsx" only shares the
// prefix, so it stays among the words. "--events" as the last word has no value: it is still taken
// out, and a usage error is set.
INSTANTIATE_TEST_SUITE_P(
    Words, EventsOption,
    testing::Values(OptionCase{{"--write", "--events", "-"}, "-", {"--write"}, false},
                    OptionCase{{"--events=e.jsonl", "--read"}, "e.jsonl", {"--read"}, false},
                    OptionCase{
                        {"--eventsx", "--read"}, std::nullopt, {"--eventsx", "--read"}, false},
                    OptionCase{{"--read", "--events"}, std::nullopt, {"--read"}, true}));

// The descriptor a starting process hands over ("/dev/fd/N") stays with this process: the programs
// it starts in turn do not hold the reader's pipe open.
TEST(EventsFile, HandedDescriptorClosesOnExec) {
    // pipe() creates descriptors without close-on-exec, so the flag seen below can only have been
    // set by EventsFile.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // The inner block ends the object's life before the test closes the descriptors itself.
        const EventsFile events("/dev/fd/" + std::to_string(fds[1]));
        // The flag belongs to a descriptor, not to the open pipe, so it is read from the very
        // number that was handed over.
        EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
