// ReportSession: recorder fed by the log hook, report written after the run.
#include "app/report/report_session.h"

#include "app/report/run_report.h"
#include "core/korv_error_codes.h"
#include "core/korv_paths.h"
#include "core/run_stop.h"

ReportSession::ReportSession(std::filesystem::path path, std::vector<std::string> words)
    : _path(std::move(path)),
      _words(std::move(words)),
      _started(std::filesystem::file_time_type::clock::now()) {}

korv_utils::OutputHook ReportSession::wrap(korv_utils::OutputHook inner) {
    return [this, inner = std::move(inner)](std::string_view line) {
        _recorder.feed(line);
        if (inner) {
            inner(line);
        }
    };
}

int ReportSession::finish(int status) {
    _recorder.finish();
    const RunOutcome outcome{_words,
                             status,
                             korv_utils::stop_signal() != 0,
                             korv_utils::error_code_num(),
                             korv_utils::app_path(),
                             korv_utils::log_path(),
                             _started};
    try {
        write_report(_path, build_report(_recorder.facts(), outcome));
    } catch (const std::exception& e) {
        korv_utils::printf("Error: cannot write the report ", _path.string(), ": ", e.what());
        return status == 0 ? 1 : status;
    }
    return status;
}
