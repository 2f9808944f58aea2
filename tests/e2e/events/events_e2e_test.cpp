// LoomLine --events against korvsim: the events of a write as JSON lines on standard output,
// in order, with one outcome last; a refusing chip's outcome; a file that cannot be written; and
// the report's and LoomGang's view of a run whose log lines read differently.
#include <fstream>
#include <sstream>

#include "app/cmd/main_class.h"
#include "app/events/event_json.h"
#include "app/gang/board_progress.h"
#include "app/report/run_recorder.h"
#include "core/korv_log.h"
#include "support/loom_harness.h"

namespace loomtest {
namespace {

using namespace run_events;

// Drives LoomLine against korvsim and checks the events a run gives out. The command-line tests go
// through loomline_output: write_with_events parses each line of standard output back into a
// TimedEvent, and all_of picks out the events of one type to compare. The last two tests call
// MainClass in this process instead, because they hand it an observer through FrontEnv and catch
// its log lines with an output hook. The runs that reach a chip need start_chip first, since the
// port comes from sim.
constexpr std::int64_t kImage = 256 * 1024;

class EventsE2E : public LoomTest {
  protected:
    // LoomLine writing a 256 KiB image with `--events -` and the `extra` words: its exit status
    // and its events.
    std::pair<int, std::vector<event_json::TimedEvent>> write_with_events(
        const std::vector<std::string>& extra = {}) {
        // The pattern is the same on each call, so a second call in one test, such as a
        // --verify-only run, compares the chip with the very bytes the first call wrote.
        const std::string file = write("image.bin", pattern(kImage, 5));
        std::vector<std::string> args{"--port",  sim->port(), "--chipname", "kr310",
                                      "--write", "--flash",   "--start",    "0x10000",
                                      "--file",  file,        "--events",   "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessOutput out = loomline_output(args);
        std::vector<event_json::TimedEvent> events;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            auto event = event_json::from_line(line);
            // A line that does not parse is recorded as a failure and skipped, and the lines after
            // it are still read. The ASSERT macros would not compile here, because they return
            // without a value.
            EXPECT_TRUE(event.has_value()) << "not an event: " << line;
            if (event) {
                events.push_back(std::move(*event));
            }
        }
        return {out.exit_code, events};
    }
};

// Copies out the events that hold a T and keeps their order. The result is empty when there are
// none, so callers check its size or use at() before they index it.
template <typename T>
std::vector<T> all_of(const std::vector<event_json::TimedEvent>& events) {
    std::vector<T> found;
    for (const auto& e : events) {
        if (const auto* v = std::get_if<T>(&e.event)) {
            found.push_back(*v);
        }
    }
    return found;
}

TEST_F(EventsE2E, AWriteTellsItsPhasesBytesAndOutcome) {
    start_chip({"--chip", "kr310"});
    const auto [status, events] = write_with_events();
    ASSERT_EQ(status, 0);
    // events.back() below needs at least one event.
    ASSERT_FALSE(events.empty());

    std::vector<std::string> phases;
    for (const auto& started : all_of<PhaseStarted>(events)) {
        phases.push_back(phase_name(started.phase));
    }
    // The whole list is compared, so a phase that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(phases, (std::vector<std::string>{"handshake", "loader_load", "flash_identify",
                                                "erase", "write", "verify"}));
    for (const auto& ended : all_of<PhaseEnded>(events)) {
        EXPECT_TRUE(ended.ok) << phase_name(ended.phase);
    }
    // Starting at -1 lets a first event with 0 bytes done pass. If no write event comes at all,
    // last stays -1 and the comparison with kImage after the loop fails.
    std::int64_t last = -1;
    for (const auto& bytes : all_of<BytesDone>(events)) {
        if (bytes.phase == Phase::write) {
            // Equal counts in a row are allowed; only a count that falls is an error. The total is
            // the size of the image, 262144 bytes, in each write event.
            EXPECT_GE(bytes.done, last);
            EXPECT_EQ(bytes.total, kImage);
            last = bytes.done;
        }
    }
    EXPECT_EQ(last, kImage);
    const auto files = all_of<FileStarted>(events);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].address, 0x10000u);
    EXPECT_EQ(files[0].length, kImage);

    // The size check and the check of events.back() belong together: there is one outcome, and
    // nothing follows it.
    const auto ends = all_of<RunEnded>(events);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<RunEnded>(events.back().event));
    EXPECT_EQ(ends[0].result, Result::success);
    EXPECT_EQ(ends[0].tool_code, "");
    // Starts at 1 so that each event has one before it. Two events may carry the same millisecond.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_GE(events[i].ms, events[i - 1].ms);
    }
}

TEST_F(EventsE2E, AVerifyOnlyRunTellsItsCompareAsTheVerifyPhase) {
    start_chip({"--chip", "kr310"});
    // The chip has to hold the image before a run that only compares can succeed.
    ASSERT_EQ(write_with_events().first, 0);
    const auto [status, events] = write_with_events({"--verify-only"});
    ASSERT_EQ(status, 0);
    std::vector<std::string> phases;
    for (const auto& started : all_of<PhaseStarted>(events)) {
        phases.push_back(phase_name(started.phase));
    }
    // Neither erase nor write may appear: this run leaves the flash as the first one made it.
    EXPECT_EQ(phases,
              (std::vector<std::string>{"handshake", "loader_load", "flash_identify", "verify"}));
    const auto bytes = all_of<BytesDone>(events);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back().phase, Phase::verify);
    EXPECT_EQ(bytes.back().done, kImage);
    // at(0) throws when there is no outcome, which the test framework reports as a failure, where
    // [0] would read past the end.
    EXPECT_EQ(all_of<RunEnded>(events).at(0).result, Result::success);
}

TEST_F(EventsE2E, ARefusedWriteEndsWithItsToolCode) {
    start_chip({"--chip", "kr310", "--fault", "refuse:flash_decompress_write:20:0006"});
    // The fault applies to the compressed write command, so the run gets as far as writing before
    // it fails.
    const auto [status, events] = write_with_events();
    EXPECT_EQ(status, 1);
    const auto ends = all_of<RunEnded>(events);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<RunEnded>(events.back().event));
    EXPECT_EQ(ends[0].result, Result::failure);
    // The code expected here is the tool's own, 0036, and not the 0006 given in the fault
    // argument.
    EXPECT_EQ(ends[0].tool_code, "0036");
}

// A destination that cannot be written is a usage error: nothing reaches the chip.
TEST_F(EventsE2E, AnUnwritableFileEndsTheRunBeforeTheChip) {
    // No chip is started in this test, and the port is a path the test never creates. The run has
    // to end with status 2 all the same, not with the 1 of a failed run.
    const std::string port = (work_dir / "no-such-port").string();
    // Two bad destinations: a file below directories that were never made, and --events with no
    // value.
    for (const std::vector<std::string>& events :
         {std::vector<std::string>{"--events", (work_dir / "no" / "dir" / "e.jsonl").string()},
          std::vector<std::string>{"--events"}}) {
        std::vector<std::string> args = {"--port",  port,      "--chipname", "kr310", "--erase",
                                         "--flash", "--start", "0x0",        "--end", "0xfff"};
        // The events words go last, so that a bare --events has no following word to take as its
        // value.
        args.insert(args.end(), events.begin(), events.end());
        EXPECT_TRUE(ran(loomline(args), 2, "Error: "));
    }
}

// The report and a gang board follow a write in this process through the front's observer while
// every log line of the run reads differently (progress, erase, data and check lines reworded):
// they see the same run, because no log line reaches them.
TEST_F(EventsE2E, TheReportAndTheGangFollowEventsNotWording) {
    start_chip({"--chip", "kr310"});
    const std::string file = write("image.bin", pattern(kImage, 6));
    std::vector<std::string> printed;
    korv_utils::set_output_hook([&printed](std::string_view line) {
        std::string text(line);
        // Each pair changes only its first match in a line. The search respects case, so "Load"
        // does not touch "flash load", which has a pair of its own.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"Load", "Sent"},
                                       {"Start to erase flash", "Erasing"},
                                       {"flash load", "data"},
                                       {"Start to check flash", "Checking"}}) {
            if (auto at = text.find(from); at != std::string::npos) {
                text.replace(at, from.size(), to);
            }
        }
        printed.push_back(text);
    });
    // Notes a state only when BoardProgress::on_event returns true, so the exact list compared
    // below also catches a state that is reported twice.
    struct Board : RunObserver {
        void on_event(const RunEvent& event) override {
            if (progress.on_event(event)) {
                states.push_back(state_name(progress.status().state));
            }
        }
        BoardProgress progress;
        std::vector<std::string> states;
    } board;
    RunRecorder recorder;
    // The list is given addresses, and env holds the address of the list. All of these are locals
    // of the test and outlive the run, even though env itself is moved into MainClass.
    ObserverList observers;
    observers.add(&recorder);
    observers.add(&board);
    FrontEnv env;
    env.observer = &observers;
    const int status = MainClass(std::vector<SerialPortInfo>{}, std::move(env))
                           .main({"--port", sim->port(), "--chipname", "kr310", "--write",
                                  "--flash", "--start", "0x10000", "--file", file});
    // The hook refers to printed, so it is removed before the first ASSERT, which could leave the
    // test and destroy that vector while the hook is still set.
    korv_utils::set_output_hook({});
    recorder.finish();
    ASSERT_EQ(status, 0);
    // Shows that the rewording really took place; without it the checks below would prove nothing
    // about wording.
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [](const std::string& l) { return l.find("Sent") != l.npos; }));

    EXPECT_EQ(board.states, (std::vector<std::string>{"erasing", "writing", "verifying"}));
    EXPECT_EQ(board.progress.status().percent, 100);
    const RecordedFacts& facts = recorder.facts();
    ASSERT_EQ(facts.operations.size(), 1u);
    EXPECT_EQ(facts.operations[0].address, "0x10000");
    // A missing byte count becomes 0 and so fails the check.
    EXPECT_GT(facts.operations[0].wire_bytes.value_or(0), 0);
    EXPECT_GT(facts.erase_ms, 0.0);
    EXPECT_GT(facts.data_ms, 0.0);
    EXPECT_GT(facts.verify_ms, 0.0);
    EXPECT_EQ(facts.chip_type, "kr310");
    EXPECT_EQ(facts.tool_code, "");
}

// An observer that turns the chip down once it is known: the run fails with its sentence before
// anything on the chip is erased or written, and the outcome says so.
TEST_F(EventsE2E, ARefusalStopsTheRunBeforeTheFlashChanges) {
    const std::string frames = (work_dir / "frames.jsonl").string();
    start_chip({"--chip", "kr310", "--log", frames});
    // Learns the chip's id from a FactLearned event and has a sentence to give only from then on.
    // It also keeps a copy of the outcome, to be read after the run has returned.
    struct Refuser : RunObserver {
        void on_event(const RunEvent& event) override {
            if (const auto* fact = std::get_if<FactLearned>(&event);
                fact && fact->fact == Fact::chip_id) {
                chip_id = fact->value;
            }
            if (const auto* end = std::get_if<RunEnded>(&event)) {
                ended = *end;
            }
        }
        std::string refusal() override {
            return chip_id.empty() ? "" : "chip " + chip_id + " was programmed before";
        }
        std::string chip_id;
        std::optional<RunEnded> ended;
    } refuser;
    std::string log;
    korv_utils::set_output_hook([&log](std::string_view line) { log.append(line) += "\n"; });
    FrontEnv env;
    env.observer = &refuser;
    const int status =
        MainClass(std::vector<SerialPortInfo>{}, std::move(env))
            .main({"--port", sim->port(), "--chipname", "kr310", "--write", "--flash", "--start",
                   "0x10000", "--file", write("image.bin", pattern(8192, 2))});
    korv_utils::set_output_hook({});
    EXPECT_EQ(status, 1);
    // Built from the id the observer learned, so the test needs no fixed chip id. The log and the
    // outcome must both carry this same line.
    const std::string sentence = "Error: chip " + refuser.chip_id + " was programmed before";
    EXPECT_NE(log.find(sentence), std::string::npos) << log;
    ASSERT_TRUE(refuser.ended.has_value());
    EXPECT_EQ(refuser.ended->result, Result::failure);
    EXPECT_EQ(refuser.ended->error_line, sentence);
    sim.reset();  // flushes the frame log
    // Plain and compressed writes are separate commands, so both are counted along with the erase.
    for (const char* cmd : {"flash_erase", "flash_write", "flash_decompress_write"}) {
        EXPECT_EQ(frame_count(frames, cmd), 0) << cmd;
    }
}

}  // namespace
}  // namespace loomtest
