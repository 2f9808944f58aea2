// ReportSession: recorder fed by the run's events, report written after the run.
#include "app/report/report_session.h"

#include "app/report/run_report.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"
#include "core/run_stop.h"

// Ties the recorder of a run to the report written after it: events reach the recorder through
// observer(), and finish() then closes the recording, builds the document and writes it.
ReportSession::ReportSession(std::filesystem::path path, std::vector<std::string> words)
    : _path(std::move(path)), _words(std::move(words)) {}

int ReportSession::finish(int status) {
    // Comes first so that the facts read below carry their final times.
    _recorder.finish();
    const RunOutcome outcome{_words,
                             status,
                             korv_utils::stop_signal() != 0,
                             _recorder.facts().tool_code.value_or("FFFF"),
                             korv_utils::app_path(),
                             korv_utils::log_path()};
    try {
        write_report(_path, build_report(_recorder.facts(), outcome));
    } catch (const std::exception& e) {
        korv_utils::printf("Error: cannot write the report ", _path.string(), ": ", e.what());
        // A failed run keeps its own status; only 0 becomes 1.
        return status == 0 ? 1 : status;
    }
    return status;
}
