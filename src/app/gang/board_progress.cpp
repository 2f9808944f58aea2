// Board state from LoomLine's own progress lines.
#include "app/gang/board_progress.h"

#include <fmt/format.h>

#include <csignal>
#include <regex>

#include "app/report/run_recorder.h"

namespace {

// The message of a console record "YYYY-MM-DD HH:MM:SS,mmm - INFO - [HH:MM:SS.mmm] - text".
std::string_view message_of(std::string_view line) {
    const auto at = line.find(" - [");
    if (at != std::string_view::npos) {
        line.remove_prefix(at + 3);
    }
    return strip_log_stamp(line);
}

// LoomLine's exit status after a stop by SIGINT, SIGTERM or SIGHUP: 128 + the signal.
bool is_stop_status(int exit_status) {
    return exit_status == 128 + SIGINT || exit_status == 128 + SIGTERM ||
           exit_status == 128 + SIGHUP;
}

}  // namespace

const char* state_name(BoardState state) {
    switch (state) {
        case BoardState::connecting:
            return "connecting";
        case BoardState::erasing:
            return "erasing";
        case BoardState::writing:
            return "writing";
        case BoardState::verifying:
            return "verifying";
        case BoardState::succeeded:
            return "succeeded";
        case BoardState::failed:
            return "failed";
        case BoardState::stopped:
            return "stopped";
        case BoardState::unfinished:
            return "unfinished";
    }
    return "";
}

bool BoardProgress::enter(BoardState state) {
    const bool changed = _status.state != state;
    _status.state = state;
    return changed;
}

bool BoardProgress::feed(std::string_view raw, Clock::time_point at) {
    static const std::regex load(R"(Load\s+(\d+)/(\d+) \[(\d+)%\])");
    const std::string line(message_of(raw));
    if (_status.reason.empty() &&
        (line.rfind("Error: ", 0) == 0 || line.rfind("ErrorCode: ", 0) == 0)) {
        _status.reason = line;
    }
    if (line == "Start to erase flash") {
        return enter(BoardState::erasing);
    }
    if (line == "========= flash load =========") {
        _data_start = at;
        _status.percent = 0;
        _status.rate_bytes_s = 0;
        return enter(BoardState::writing);
    }
    if (line == "Start to check flash") {
        return enter(BoardState::verifying);
    }
    if (std::smatch m; _status.state == BoardState::writing && std::regex_match(line, m, load)) {
        _status.percent = std::stoi(m[3].str());
        const double seconds = std::chrono::duration<double>(at - _data_start).count();
        if (seconds > 0) {
            _status.rate_bytes_s = static_cast<double>(std::stoll(m[1].str())) / seconds;
        }
    }
    return false;
}

void BoardProgress::finish(std::optional<int> exit_status, bool stop_sent) {
    if (!exit_status || is_stop_status(*exit_status)) {
        // A board the gang stopped before it could handle the signal stopped all the same.
        enter(exit_status || stop_sent ? BoardState::stopped : BoardState::unfinished);
        if (_status.reason.empty()) {
            _status.reason = "stopped before the end";
        }
    } else if (*exit_status == 0) {
        _status.percent = 100;
        enter(BoardState::succeeded);
    } else {
        enter(BoardState::failed);
        if (_status.reason.empty()) {
            _status.reason = fmt::format("LoomLine ended with status {}", *exit_status);
        }
    }
}

std::string format_board_line(const std::string& port, const BoardStatus& status,
                              std::size_t port_width) {
    std::string line = fmt::format("{:<{}}  {:<10}  {:>3}%", port, port_width,
                                   state_name(status.state), status.percent);
    if (status.state == BoardState::writing && status.rate_bytes_s > 0) {
        line += fmt::format("  {:>7.1f} KiB/s", status.rate_bytes_s / 1024.0);
    }
    if (status.state == BoardState::failed && !status.reason.empty()) {
        line += "  " + status.reason;
    }
    return line;
}
