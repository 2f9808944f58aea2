// Run traces: a per-thread list of the open ones, fed by the error code store and the log.
#include "core/run_trace.h"

#include <algorithm>
#include <vector>

#include "core/korv_error_codes.h"
#include "core/text_util.h"

namespace korv_utils {
namespace {

std::vector<RunTrace*>& open_traces() {
    // One list per thread, so no lock is needed and a trace sees nothing of other threads.
    thread_local std::vector<RunTrace*> traces;
    return traces;
}

}  // namespace

RunTrace::RunTrace() {
    open_traces().push_back(this);
}

RunTrace::~RunTrace() {
    auto& traces = open_traces();
    // Removes by value instead of popping the last, so traces may close in any order.
    traces.erase(std::remove(traces.begin(), traces.end(), this), traces.end());
}

std::string RunTrace::tool_code() const {
    return tool_code_text(_code);
}

void RunTrace::note_tool_code(ToolCode code) {
    for (RunTrace* trace : open_traces()) {
        // The first code sticks: A then B leaves A, while A, NoneRecorded, B leaves B.
        if (trace->_code == ToolCode::NoneRecorded || code == ToolCode::NoneRecorded) {
            trace->_code = code;
        }
    }
}

void RunTrace::note_message(std::string_view message) {
    const std::string_view line = trim(message);
    // substr shortens itself on lines under seven characters. A bare "Error: " does not match, as
    // trim has taken its final blank.
    if (open_traces().empty() || line.substr(0, 7) != "Error: ") {
        return;
    }
    for (RunTrace* trace : open_traces()) {
        trace->_last_error_line = std::string(line);
    }
}

void RunTrace::note_run_log(const std::string& path) {
    for (RunTrace* trace : open_traces()) {
        trace->_run_log = path;
    }
}

}  // namespace korv_utils
