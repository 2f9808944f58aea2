// ReportSession: the report of one LoomLine run from start to file. The program wraps its log
// output hook with it, runs as usual, then lets it write the report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/report/run_recorder.h"
#include "core/korv_log.h"

class ReportSession {
  public:
    // `words`: the command line without --report.
    ReportSession(std::filesystem::path path, std::vector<std::string> words);

    // A hook that records every line and then hands it to `inner`. The session must outlive it.
    korv_utils::OutputHook wrap(korv_utils::OutputHook inner);

    // Writes the report of a run that ended with `status` and returns the program's exit
    // status: `status`, or 1 after an "Error:" line when the report cannot be written.
    int finish(int status);

  private:
    std::filesystem::path _path;
    std::vector<std::string> _words;
    std::filesystem::file_time_type _started;
    RunRecorder _recorder;
};
