// RunRecorder: the events of a run turned into report facts.
#include "app/report/run_recorder.h"

#include <fmt/format.h>

#include "loader/loader_util.h"

using namespace run_events;

namespace {

// Turns the events of a run into facts by keeping two separate timings, one for the current phase
// and one for the open file operation. record() sorts the events; enter() charges the time since
// the last change to the phase being left, and close_operation() fixes the duration of a file.
// Times are differences between successive events, so events have to come in time order, with
// finish() last.
double ms(RunRecorder::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

RunRecorder::RunRecorder(Clock::time_point start) : _start(start), _phase_start(start) {}

// Adds to the totals, so a phase entered once per file accumulates. If erase starts at 400 ms and
// data at 1000 ms, bring-up gets 400 and erase 600. Time spent in none is dropped, so the phases
// can sum to less than the total.
void RunRecorder::enter(Phase phase, Clock::time_point at) {
    const double spent = ms(at - _phase_start);
    switch (_phase) {
        case Phase::bring_up:
            _facts.bring_up_ms += spent;
            break;
        case Phase::erase:
            _facts.erase_ms += spent;
            break;
        case Phase::data:
            _facts.data_ms += spent;
            break;
        case Phase::verify:
            _facts.verify_ms += spent;
            break;
        case Phase::none:
            break;
    }
    _phase = phase;
    _phase_start = at;
}

void RunRecorder::leave(Clock::time_point at) {
    // Entering bring_up again only books the time so far and carries on, so the start of a file
    // does not end the bring-up.
    enter(_phase == Phase::bring_up ? Phase::bring_up : Phase::none, at);
}

void RunRecorder::close_operation(Clock::time_point at) {
    // The flag makes repeated calls harmless and guarantees that operations has a last entry to
    // update.
    if (_operation_open) {
        _facts.operations.back().duration_ms = ms(at - _operation_start);
        _operation_open = false;
    }
}

void RunRecorder::learn(const FactLearned& fact) {
    switch (fact.fact) {
        case Fact::interface:
            _facts.interface = fact.value;
            break;
        case Fact::port:
            _facts.port = fact.value;
            break;
        case Fact::line_speed:
            _facts.speed = loader::parse_int(fact.value);
            break;
        case Fact::chip_type:
            _facts.chip_type = fact.value;
            break;
        case Fact::revision:
            _facts.revision = fact.value;
            break;
        case Fact::chip_id:
            _facts.chip_id = fact.value;
            break;
        case Fact::mac:
            _facts.mac = fact.value;
            break;
        case Fact::jedec_id:
            _facts.jedec_id = fact.value;
            break;
        case Fact::flash_size:
            _facts.flash_size = fact.value;
            break;
    }
}

void RunRecorder::record(const RunEvent& event, Clock::time_point at) {
    if (const auto* fact = std::get_if<FactLearned>(&event)) {
        learn(*fact);
    } else if (const auto* file = std::get_if<FileStarted>(&event)) {
        // Has to run before the push_back below, because it writes to the last operation. A file
        // that got no end event is closed here, without wire bytes.
        close_operation(at);
        leave(at);
        RecordedOperation op;
        op.address = fmt::format("0x{:x}", file->address);
        op.file = file->file;
        _facts.operations.push_back(op);
        _operation_open = true;
        _operation_start = at;
    } else if (const auto* ended = std::get_if<FileEnded>(&event); ended && _operation_open) {
        _facts.operations.back().wire_bytes = ended->wire_bytes;
        close_operation(at);
    } else if (const auto* started = std::get_if<PhaseStarted>(&event)) {
        // Erases take the compression done behind them: their phase lasts until the data goes.
        if (started->phase == run_events::Phase::erase) {
            enter(Phase::erase, at);
        } else if (started->phase == run_events::Phase::write) {
            enter(Phase::data, at);
        } else if (started->phase == run_events::Phase::verify) {
            enter(Phase::verify, at);
        }
    } else if (const auto* phase_end = std::get_if<PhaseEnded>(&event);
               phase_end && phase_end->phase == run_events::Phase::verify) {
        // Only the end of a verification closes a phase at once; the end of another phase is
        // ignored, and its time runs on until the next change.
        leave(at);
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        _facts.tool_code = end->tool_code;
        // An empty text leaves the field as it was.
        if (!end->error_line.empty()) {
            _facts.last_error = end->error_line;
        }
        if (!end->run_log.empty()) {
            _facts.run_log = end->run_log;
        }
    }
}

void RunRecorder::finish(Clock::time_point at) {
    enter(Phase::none, at);
    close_operation(at);
    _facts.total_ms = ms(at - _start);
    // The report's speed is a baud rate; a probe's speed is a clock in kHz.
    if (_facts.interface != "uart") {
        // Done at the end because the interface and the speed may be learned in either order. An
        // interface that was never learned also differs from "uart" and clears the speed.
        _facts.speed.reset();
    }
}
