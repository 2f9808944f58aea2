// RunRecorder: the facts of one LoomLine run for its machine-readable report, gathered from the
// run's events as they happen (it observes the run), so that the loader needs no report code of
// its own.
//
// Not thread safe by itself: the run's events come from the one thread that runs the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/run_events.h"

// One flash write of the run.
struct RecordedOperation {
    std::string kind = "write";
    std::string address;                     // "0x…"
    std::string file;                        // path of the written file
    std::optional<std::int64_t> wire_bytes;  // data bytes the run sent for it (compressed or not)
    double duration_ms = 0;
};

struct RecordedFacts {
    std::optional<std::string> interface;
    std::optional<std::string> port;
    std::optional<std::int64_t> speed;
    std::optional<std::string> chip_type;
    std::optional<std::string> revision;  // from the boot information signature
    std::optional<std::string> chip_id;
    std::optional<std::string> mac;
    std::optional<std::string> jedec_id;
    std::optional<std::string> flash_size;
    std::vector<RecordedOperation> operations;
    // Milliseconds spent in each phase: bring_up (run start to the first erase or data phase),
    // erase, data, verify.
    double bring_up_ms = 0, erase_ms = 0, data_ms = 0, verify_ms = 0;
    double total_ms = 0;
    // The last "Error: …" line of the run: a failure ends with the line that names its cause.
    std::optional<std::string> last_error;
    // The tool code of the run's outcome ("FFFF" when none was recorded; "" on success).
    std::optional<std::string> tool_code;
    // The run log the run saved, as its RunEnded named it.
    std::optional<std::string> run_log;
};

class RunRecorder : public run_events::RunObserver {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RunRecorder(Clock::time_point start = Clock::now());

    void on_event(const run_events::RunEvent& event) override { record(event, Clock::now()); }
    // One event of the run, which happened at `at`.
    void record(const run_events::RunEvent& event, Clock::time_point at);
    // Closes the open phase and operation at the end of the run.
    void finish(Clock::time_point at = Clock::now());

    const RecordedFacts& facts() const { return _facts; }

  private:
    enum class Phase { bring_up, erase, data, verify, none };
    void enter(Phase phase, Clock::time_point at);
    // Time between files and after a verification belongs to no phase (before the first erase
    // or data phase it is still the bring-up).
    void leave(Clock::time_point at);
    void close_operation(Clock::time_point at);
    void learn(const run_events::FactLearned& fact);

    RecordedFacts _facts;
    Clock::time_point _start;
    Phase _phase = Phase::bring_up;
    Clock::time_point _phase_start;
    bool _operation_open = false;
    Clock::time_point _operation_start;
};
