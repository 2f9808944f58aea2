// The one RunEnded of a program's run.
#include "app/events/run_ending.h"

using namespace run_events;

// Notes a RunEnded before passing it on; finish sends its own through here, so a second finish
// sends nothing.
void RunEnding::on_event(const RunEvent& event) {
    _ended = _ended || std::holds_alternative<RunEnded>(event);
    _next.on_event(event);
}

void RunEnding::finish(int status, const korv_utils::RunTrace& trace) {
    if (_ended) {
        return;
    }
    on_event(run_ended(status == 0, trace, trace.last_error_line()));
}
