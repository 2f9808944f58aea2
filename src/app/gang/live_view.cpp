// Terminal lines redrawn in place, or plain lines per state change.
#include "app/gang/live_view.h"

#include <algorithm>

// Keeps the last status of every board and turns updates into output: on a terminal the whole
// block of lines is repainted, elsewhere a line is appended for each state change. The repaint
// counts lines upwards from the cursor, so other output on the same stream between two draws would
// shift it.
LiveView::LiveView(std::ostream& out, bool terminal, std::vector<std::string> ports)
    : _out(out), _terminal(terminal), _ports(std::move(ports)), _statuses(_ports.size()) {
    for (const auto& port : _ports) {
        _port_width = std::max(_port_width, port.size());
    }
    if (_terminal) {
        draw();
    }
}

void LiveView::draw() {
    if (_drawn) {
        _out << "\x1b[" << _ports.size() << "A";  // back to the first board's line
    }
    for (std::size_t i = 0; i < _ports.size(); ++i) {
        _out << "\r\x1b[2K" << format_board_line(_ports[i], _statuses[i], _port_width) << "\n";
    }
    _out.flush();
    _drawn = true;
}

void LiveView::update(std::size_t board, const BoardStatus& status, bool state_changed,
                      Clock::time_point at) {
    _statuses.at(board) = status;
    if (!_terminal) {
        if (state_changed) {
            _out << format_board_line(_ports[board], status, _port_width) << "\n";
            _out.flush();
        }
        return;
    }
    // A skipped redraw loses nothing: the status is already stored and appears with the next draw.
    if (state_changed || at - _last_draw >= std::chrono::milliseconds(100)) {
        _last_draw = at;
        draw();
    }
}
