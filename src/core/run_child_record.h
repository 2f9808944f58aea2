// The child a run started, recorded in the run's private folder: a run killed outright cannot end
// it, so the next start that removes the folder does, when that same process still runs.
#pragma once

#include <sys/types.h>

#include <filesystem>

// Writes the process ID, start time and command name of `pid` into `dir`. Failures are ignored:
// the record is for a run that is killed, and its lack costs nothing else.
void record_run_child(const std::filesystem::path& dir, pid_t pid);

// Kills (SIGKILL) the child recorded in `dir` when a process with its ID, start time and command
// name still runs, and waits a little for it to end. No record, or another process: nothing.
void end_recorded_child(const std::filesystem::path& dir);
