// One LoomLine process of a gang run: started with an argument vector (never through a
// shell), LOOM_APP_DIR pointing at the board's working copy of the data tree, and descriptor 3 on
// a pipe for its run events (`--events /dev/fd/3`), which the gang reads line by line. Its console
// output is in the board's own log files, so standard output and standard error go to /dev/null.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The reading end of a pipe, read in lines.
class LinePipe {
  public:
    explicit LinePipe(int fd = -1) : _fd(fd) {}
    ~LinePipe();
    LinePipe(const LinePipe&) = delete;
    LinePipe& operator=(const LinePipe&) = delete;

    // The descriptor to poll; -1 once the writer closed it.
    int fd() const { return _fd; }
    // Reads what is there; returns the complete lines. At the end the rest comes as a last line
    // and fd() becomes -1.
    std::vector<std::string> read_lines();

  private:
    int _fd;
    std::string _partial;
};

class BoardProcess {
  public:
    // The descriptor of the child that carries its events.
    static constexpr int kEventsFd = 3;

    // Starts `argv[0]` with `argv` and these environment variables set (LOOM_APP_DIR, ...).
    // Throws KorvError when it cannot be started.
    BoardProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& settings);
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // Run events.
    LinePipe& events() { return *_events; }
    // The events pipe closed: the process ended or is about to.
    bool closed() const { return _events->fd() < 0; }
    // Waits for the process after its events pipe closed; its exit status (nullopt when a signal
    // ended it).
    std::optional<int> wait();
    // Asks the board to stop (SIGTERM); LoomLine ends at once on a second call.
    void terminate();

  private:
    pid_t _pid = -1;
    // Made in the constructor once the pipe exists.
    std::optional<LinePipe> _events;
};
