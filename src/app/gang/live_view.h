// The console view of a gang run. On a terminal one line per board, redrawn in place as the
// boards progress; elsewhere (a log file, a pipe) one plain line per board and state change.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/gang/board_progress.h"

class LiveView {
  public:
    using Clock = std::chrono::steady_clock;

    LiveView(std::ostream& out, bool terminal, std::vector<std::string> ports);

    // The board's status changed; `state_changed` when more than its percentage or rate did.
    // On a terminal the lines are redrawn at most ten times a second, except for a new state.
    void update(std::size_t board, const BoardStatus& status, bool state_changed,
                Clock::time_point at = Clock::now());

  private:
    void draw();

    std::ostream& _out;
    bool _terminal;
    std::vector<std::string> _ports;
    std::vector<BoardStatus> _statuses;
    std::size_t _port_width = 0;
    bool _drawn = false;
    Clock::time_point _last_draw;
};
