// The one RunEnded of a program's run.
#include "app/events/run_ending.h"

#include "core/run_stop.h"

using namespace run_events;

void RunEnding::on_event(const RunEvent& event) {
    _ended = _ended || std::holds_alternative<RunEnded>(event);
    _next.on_event(event);
}

void RunEnding::finish(int status, const korv_utils::RunTrace& trace) {
    if (_ended) {
        return;
    }
    RunEnded end;
    end.result = korv_utils::stop_signal() != 0 ? Result::stopped
                 : status == 0                  ? Result::success
                                                : Result::failure;
    end.error_line = trace.last_error_line();
    if (end.result != Result::success) {
        end.tool_code = trace.tool_code();
        end.message = end.error_line;
    }
    on_event(end);
}
