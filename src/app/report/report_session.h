// ReportSession: the report of one LoomLine run from start to file. The program lets its recorder
// observe the run, runs as usual, then lets it write the report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/report/run_recorder.h"

class ReportSession {
  public:
    // `words`: the command line without --report.
    ReportSession(std::filesystem::path path, std::vector<std::string> words);

    // The observer of the run's events. The session must outlive its use.
    run_events::RunObserver& observer() { return _recorder; }

    // Writes the report of a run that ended with `status` and returns the program's exit
    // status: `status`, or 1 after an "Error:" line when the report cannot be written.
    int finish(int status);

  private:
    std::filesystem::path _path;
    std::vector<std::string> _words;
    RunRecorder _recorder;
};
