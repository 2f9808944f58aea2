// A program started for the benchmark with an argument vector (posix_spawn, never a shell),
// whose standard output and standard error come back as lines stamped with their arrival time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

using Steady = std::chrono::steady_clock;

// Milliseconds from `t0` to `t`.
double ms_between(Steady::time_point t0, Steady::time_point t);

struct StampedLine {
    Steady::time_point at;
    std::string text;
};

class ChildProcess {
  public:
    // Starts `argv[0]` with `argv`, both output streams on one pipe. Throws std::runtime_error
    // when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    Steady::time_point started() const { return _started; }
    // Reads output until a line starting with `prefix` arrived (true) or the output ended or
    // `timeout_ms` passed (false).
    bool wait_for_line(const std::string& prefix, int timeout_ms);
    // Reads output until the program closes it, then waits for the program; returns its exit
    // status (-1 when it ended by a signal).
    int wait();
    // Sends SIGTERM and waits for the program.
    void terminate();
    // Every line read so far.
    const std::vector<StampedLine>& lines() const { return _lines; }
    // When wait() saw the program end.
    Steady::time_point ended() const { return _ended; }

  private:
    // One read of the pipe (waiting at most `timeout_ms`); false at the end of the output.
    bool read_some(int timeout_ms);

    pid_t _pid = -1;
    int _fd = -1;
    std::string _partial;
    std::vector<StampedLine> _lines;
    Steady::time_point _started;
    Steady::time_point _ended;
};
