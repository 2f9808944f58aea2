// Board state from LoomLine's run events.
#include "app/gang/board_progress.h"

#include <fmt/format.h>

#include <csignal>

#include "core/korv_error_codes.h"

using namespace run_events;

namespace {

// LoomLine's exit status after a stop by SIGINT, SIGTERM or SIGHUP: 128 + the signal.
bool is_stop_status(int exit_status) {
    return exit_status == 128 + SIGINT || exit_status == 128 + SIGTERM ||
           exit_status == 128 + SIGHUP;
}

// Why a run did not succeed: for a failure the tool code's report line when the run recorded
// one; else, and for a stopped run (the stop, not what it broke off, is the reason), the line
// that named the cause.
std::string failure_reason(const RunEnded& end) {
    const auto& codes = korv_utils::eflash_loader_error_code();
    // A code outside the table or the none-recorded one names no cause, so both fall through to
    // the run's own text.
    if (end.result == Result::failure && codes.count(end.tool_code) != 0 &&
        end.tool_code != korv_utils::tool_code_text(ToolCode::NoneRecorded)) {
        return korv_utils::error_code_report(korv_utils::tool_code_from_text(end.tool_code));
    }
    return end.error_line.empty() ? end.message : end.error_line;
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
    // Reached for a value outside the enum; without a default case, the compiler can warn about a
    // state the switch misses.
    return "";
}

// The result tells a real change from a repeat: erase starting while the board is already erasing
// gives false.
bool BoardProgress::enter(BoardState state) {
    const bool changed = _status.state != state;
    _status.state = state;
    return changed;
}

// RunEnded leaves the state alone and supplies just the reason, because the exit status passed to
// finish decides how the board ended.
bool BoardProgress::on_event(const RunEvent& event, Clock::time_point at) {
    if (const auto* started = std::get_if<PhaseStarted>(&event)) {
        switch (started->phase) {
            case Phase::erase:
                return enter(BoardState::erasing);
            case Phase::write:
                // The rate counts from this point, not from the start of the run: with 1024 bytes
                // done here and 5120 two seconds later, it is 4096 / 2 = 2048 bytes/s.
                _data_start = at;
                _data_start_done = _done;
                _status.rate_bytes_s = 0;
                return enter(BoardState::writing);
            case Phase::verify:
                return enter(BoardState::verifying);
            default:
                return false;
        }
    }
    if (const auto* bytes = std::get_if<BytesDone>(&event);
        bytes && bytes->phase == Phase::write && bytes->total > 0) {
        _done = bytes->done;
        // Multiplied before dividing to keep the fraction: 300 of 700 bytes gives 42.
        _status.percent = static_cast<int>(bytes->done * 100 / bytes->total);
        const double seconds = std::chrono::duration<double>(at - _data_start).count();
        // Without elapsed time there is nothing to divide by, and bytes reported outside the
        // writing state move the percentage but not the rate.
        if (_status.state == BoardState::writing && seconds > 0) {
            _status.rate_bytes_s = static_cast<double>(_done - _data_start_done) / seconds;
        }
        return false;
    }
    // The first reason stays; a later RunEnded does not replace it.
    if (const auto* end = std::get_if<RunEnded>(&event);
        end && end->result != Result::success && _status.reason.empty()) {
        _status.reason = failure_reason(*end);
    }
    return false;
}

void BoardProgress::finish(std::optional<int> exit_status, bool stop_sent) {
    // Status 130 (128 + SIGINT) is a stop whether or not the gang asked for it. Without an exit
    // status, stop_sent decides between stopped and unfinished.
    if (!exit_status || is_stop_status(*exit_status)) {
        // A board the gang stopped before it could handle the signal stopped all the same.
        enter(exit_status || stop_sent ? BoardState::stopped : BoardState::unfinished);
        if (_status.reason.empty()) {
            _status.reason = "stopped before the end";
        }
    } else if (*exit_status == 0) {
        // The percentage follows write events alone, so a successful run that wrote nothing would
        // otherwise stay at 0.
        _status.percent = 100;
        enter(BoardState::succeeded);
    } else {
        enter(BoardState::failed);
        // Used when no RunEnded gave a reason, such as when the process exited before sending one.
        if (_status.reason.empty()) {
            _status.reason = fmt::format("LoomLine ended with status {}", *exit_status);
        }
    }
}

std::string format_board_line(const std::string& port, const BoardStatus& status,
                              std::size_t port_width) {
    // Ten columns fit the longest state names, "connecting" and "unfinished", and three fit 100,
    // so the columns line up across boards.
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
