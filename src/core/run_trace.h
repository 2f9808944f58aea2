// RunTrace: what one run recorded on its own thread, kept apart from the process-wide error code
// store, so that the outcome of a run is a value of that run even when two runs share a process
// (LoomDesk) or the store was not reset before it.
//
// While a trace is open on a thread it sees every tool code recorded (set_error_code) and every
// "Error:" line logged (korv_utils::printf) and every run log saved on that thread; traces opened
// inside one another each see it all. A trace belongs to the thread that opened it.
#pragma once

#include <string>
#include <string_view>

#include "core/tool_code.h"

namespace korv_utils {

class RunTrace {
  public:
    RunTrace();
    ~RunTrace();
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // The first tool code recorded since the trace opened, as the store rules it (recording
    // NoneRecorded starts over); "FFFF" when none.
    std::string tool_code() const;
    // The last logged line that begins with "Error: " (after the branding replacement, trimmed);
    // "" when there was none.
    const std::string& last_error_line() const { return _last_error_line; }
    // The path of the last run log saved (local_log_save) while the trace was open; "" when none.
    const std::string& run_log() const { return _run_log; }

    // Called by set_error_code and printf for every open trace of the calling thread.
    static void note_tool_code(ToolCode code);
    static void note_message(std::string_view message);
    // Called by local_log_save for every open trace of the calling thread.
    static void note_run_log(const std::string& path);

  private:
    ToolCode _code = ToolCode::NoneRecorded;
    std::string _last_error_line;
    std::string _run_log;
};

}  // namespace korv_utils
