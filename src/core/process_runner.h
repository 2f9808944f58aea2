// Starting a program as a process with an argument vector (never through a shell), waiting for
// it and collecting its standard output and standard error.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child_start.h"

struct ProcessOutput {
    int exit_code = -1;  // the exit status, or -1 when the process ended by a signal
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[0] is the program path). Throws KorvError when the process
// cannot be started.
ProcessOutput run_process(const std::string& program, const std::vector<std::string>& args);

// A program started in the background (argument vector, never a shell) with standard input
// from /dev/null and both output streams on one pipe. One thread waits for it; any thread may
// signal it until that wait has collected it, never afterwards (its process ID may then belong
// to another program). The destructor kills a process nobody waited for and collects it.
class BackgroundProcess {
  public:
    // Throws KorvError when the program cannot be started.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Reads the output until it ends and waits for the process: its exit status and the output
    // (in `out`). Call once.
    ProcessOutput wait();
    // True once wait() has collected the process.
    bool exited() const { return _exited; }
    // Sends `signal` unless the process was collected.
    void kill(int signal);
    pid_t pid() const { return _pid; }

  private:
    pid_t _pid = -1;
    int _stop_slot = -1;  // korv_utils::track_child
    int _fd = -1;
    std::mutex _mutex;
    std::atomic<bool> _exited{false};
};

// Whether a process `pid` exists on this host (one of another user counts too).
bool process_exists(pid_t pid);

// What /proc/<pid>/stat tells of a process: its state letter (field 3; 'Z' a zombie) and when it
// started, in clock ticks since the system booted (field 22), which tells a process from a later
// one with the same id. nullopt when the process does not exist or cannot be looked at.
struct ProcessStat {
    char state = '?';
    long long start_time = 0;
};
std::optional<ProcessStat> process_stat(pid_t pid);

// The full path of the executable `name` in the directories of PATH, or nothing.
std::optional<std::string> find_on_search_path(const std::string& name);

// The text with every byte sequence that is not valid UTF-8 dropped.
std::string drop_invalid_utf8(const std::string& text);
