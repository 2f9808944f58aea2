// The state of one board of a gang run, followed through the run events of its LoomLine process,
// and the one-line view of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "loader/run_events.h"

enum class BoardState {
    connecting,
    erasing,
    writing,
    verifying,
    succeeded,
    failed,
    stopped,     // ended on a stop signal, as LoomLine reports it
    unfinished,  // ended by a signal it could not handle
};

const char* state_name(BoardState state);

struct BoardStatus {
    BoardState state = BoardState::connecting;
    int percent = 0;          // of the bytes of all files the write moves
    double rate_bytes_s = 0;  // file bytes written per second in the current data phase
    std::string reason;       // why a failed run failed, as its outcome says
};

class BoardProgress {
  public:
    using Clock = std::chrono::steady_clock;

    // One event of the child's run. True when the state changed (not merely the percentage).
    bool on_event(const run_events::RunEvent& event, Clock::time_point at = Clock::now());
    // The run's end by its exit status (nullopt: a signal ended it); `stop_sent` when the gang
    // had asked it to stop.
    void finish(std::optional<int> exit_status, bool stop_sent);

    const BoardStatus& status() const { return _status; }

  private:
    bool enter(BoardState state);

    BoardStatus _status;
    Clock::time_point _data_start;
    std::int64_t _done = 0;             // the write's bytes done so far
    std::int64_t _data_start_done = 0;  // ... when the current data phase began
};

// "PORT  STATE  PERCENT  RATE" with the port padded to `port_width`, e.g.
// "/dev/ttyUSB0  writing     42%   180.3 KiB/s".
std::string format_board_line(const std::string& port, const BoardStatus& status,
                              std::size_t port_width);
