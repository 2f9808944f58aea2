// The state of one board of a gang run, followed through the log output of its LoomLine process,
// and the one-line view of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    int percent = 0;          // of the data phase of the current file
    double rate_bytes_s = 0;  // data sent per second in the data phase of the current file
    std::string reason;       // the first error line of a failed run
};

class BoardProgress {
  public:
    using Clock = std::chrono::steady_clock;

    // One line of the child's console output (the daily log record format, or a bare message).
    // True when the state changed (not merely the percentage).
    bool feed(std::string_view line, Clock::time_point at = Clock::now());
    // The run's end by its exit status (nullopt: a signal ended it); `stop_sent` when the gang
    // had asked it to stop.
    void finish(std::optional<int> exit_status, bool stop_sent);

    const BoardStatus& status() const { return _status; }

  private:
    bool enter(BoardState state);

    BoardStatus _status;
    Clock::time_point _data_start;
};

// "PORT  STATE  PERCENT  RATE" with the port padded to `port_width`, e.g.
// "/dev/ttyUSB0  writing     42%   180.3 KiB/s".
std::string format_board_line(const std::string& port, const BoardStatus& status,
                              std::size_t port_width);
