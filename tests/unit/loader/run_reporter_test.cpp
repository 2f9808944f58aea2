// The byte count of a data phase: image bytes over all files of the phase, whatever went over
// the line for them; and the phases of the bring-up.
#include <gtest/gtest.h>

#include "loader/run_reporter.h"

namespace {

using namespace run_events;

// Feeds a RunReporter by hand and checks the events that reach an attached observer, with no
// loader or link behind it. Recorder stores the events in order, and its done() extracts the byte
// counts while checking that each carries the total of 4000 that both byte tests announce. Those
// tests follow the nesting of a real load: begin_bytes for the phase, then files, then pieces with
// their progress. The bring-up cases check which phases are started and ended instead.
struct Recorder : RunObserver {
    void on_event(const RunEvent& event) override { events.push_back(event); }
    std::vector<std::int64_t> done() const {
        std::vector<std::int64_t> values;
        for (const auto& e : events) {
            if (const auto* b = std::get_if<BytesDone>(&e)) {
                EXPECT_EQ(b->total, 4000);
                values.push_back(b->done);
            }
        }
        return values;
    }
    std::vector<RunEvent> events;
};

// A file of 1000 bytes sent as a 300-byte stream, then one of 3000 bytes whose middle 500 a skip
// range leaves out: pieces of 1000 and 1500 image bytes, sent as streams of 500 and 1500.
TEST(RunReporter, CountsImageBytesOverAllFilesOfThePhase) {
    Recorder seen;
    RunReporter events;
    events.attach(&seen);
    events.begin_bytes(Phase::write, 4000);
    events.file_started({"a.bin", 0x0, 1000});
    events.piece_started(1000);
    for (std::int64_t sent : {100, 200, 300}) {
        events.piece_progress(sent, 300);
    }
    events.piece_ended(300);
    events.file_ended(true);
    events.file_started({"b.bin", 0x10000, 3000});
    events.piece_started(1000);
    events.piece_progress(500, 500);
    events.piece_ended(500);
    events.piece_started(1500);
    events.piece_progress(750, 1500);
    events.piece_progress(1500, 1500);
    events.piece_ended(1500);
    events.file_ended(true);
    // Progress on the line is scaled to image bytes and rounded down: 100 of 300 sent is 333 of
    // 1000. In the second file, 750 of 1500 gives 1000 + 1000 + 750 = 2750. The last step, from
    // 3500 to 4000, comes from file_ended, which counts the 500 skipped bytes as done.
    EXPECT_EQ(seen.done(), (std::vector<std::int64_t>{333, 666, 1000, 2000, 2750, 3500, 4000}));
    std::vector<std::optional<std::int64_t>> wire;
    for (const auto& e : seen.events) {
        if (const auto* end = std::get_if<FileEnded>(&e)) {
            wire.push_back(end->wire_bytes);
        }
    }
    // Wire bytes are summed over the pieces of a file: 500 + 1500 = 2000 for the second.
    EXPECT_EQ(wire, (std::vector<std::optional<std::int64_t>>{300, 2000}));
}

TEST(RunReporter, AFailedFileCountsNoMore) {
    Recorder seen;
    RunReporter events;
    events.attach(&seen);
    events.begin_bytes(Phase::write, 4000);
    events.file_started({"a.bin", 0x0, 4000});
    events.piece_started(4000);
    events.piece_progress(100, 400);
    events.file_ended(false);
    // 100 of 400 sent bytes stand for 1000 of the 4000 image bytes. Ending the file as failed must
    // not raise the count to the full size, as a successful end would.
    EXPECT_EQ(seen.done(), std::vector<std::int64_t>{1000});
    EXPECT_FALSE(std::get<FileEnded>(seen.events.back()).ok);
}

struct BringUpCase {
    const char* name;
    bool loader_bytes;  // the link reports the loader's bytes going out
    bool ok;
    std::vector<std::string> phases;  // "+name" started, "-name"/"!name" ended ok/failed
};

class BringUp : public testing::TestWithParam<BringUpCase> {};

TEST_P(BringUp, HandshakeThenLoaderLoad) {
    Recorder seen;
    RunReporter events;
    events.attach(&seen);
    events.bring_up_started();
    // Without this call the reporter learns of the loader only from the final result: success
    // still reports both phases, while failure is put down to the handshake. Once the loader has
    // started, a failure belongs to loader_load instead.
    if (GetParam().loader_bytes) {
        events.loader_started();
    }
    events.bring_up_ended(GetParam().ok);
    std::vector<std::string> phases;
    for (const auto& e : seen.events) {
        if (const auto* s = std::get_if<PhaseStarted>(&e)) {
            phases.push_back(std::string("+") + phase_name(s->phase));
        } else if (const auto* end = std::get_if<PhaseEnded>(&e)) {
            phases.push_back((end->ok ? "-" : "!") + std::string(phase_name(end->phase)));
        }
    }
    EXPECT_EQ(phases, GetParam().phases);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BringUp,
    testing::Values(BringUpCase{"serial",
                                true,
                                true,
                                {"+handshake", "-handshake", "+loader_load", "-loader_load"}},
                    BringUpCase{"probe_without_bytes",
                                false,
                                true,
                                {"+handshake", "-handshake", "+loader_load", "-loader_load"}},
                    BringUpCase{"no_answer", false, false, {"+handshake", "!handshake"}},
                    BringUpCase{"refused_image",
                                true,
                                false,
                                {"+handshake", "-handshake", "+loader_load", "!loader_load"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
