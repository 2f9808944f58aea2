// RunRecorder: the facts of one LoomLine run for its machine-readable report, gathered from the
// run's own log lines as they are emitted (the output hook feeds it), so that the loader needs no
// report code of its own.
//
// Not thread safe by itself: the owner feeds it from the one thread that runs the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One flash write of the run.
struct RecordedOperation {
    std::string kind = "write";
    std::string address;                     // "0x…" as the run logged it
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
    // The last "Error: …" line, without its time stamp: a failure ends with the line that names
    // its cause.
    std::optional<std::string> last_error;
};

class RunRecorder {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RunRecorder(Clock::time_point start = Clock::now());

    // One log line as the output hook receives it (time stamp in front or not).
    void feed(std::string_view line, Clock::time_point at = Clock::now());
    // Closes the open phase and operation at the end of the run.
    void finish(Clock::time_point at = Clock::now());

    const RecordedFacts& facts() const { return _facts; }

  private:
    enum class Phase { bring_up, erase, data, verify, none };
    void enter(Phase phase, Clock::time_point at);
    void close_operation(Clock::time_point at);

    RecordedFacts _facts;
    Clock::time_point _start;
    Phase _phase = Phase::bring_up;
    Clock::time_point _phase_start;
    bool _boot_info_next = false;  // the next "The read data is" line is the boot information
    bool _operation_open = false;
    Clock::time_point _operation_start;
};

// The log line without its "[HH:MM:SS.mmm] - " stamp.
std::string_view strip_log_stamp(std::string_view line);
