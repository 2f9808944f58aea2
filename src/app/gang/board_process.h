// One LoomLine process of a gang run: started with an argument vector (posix_spawn, never a
// shell), LOOM_APP_DIR pointing at the board's working copy of the data tree, standard output and
// standard error on one pipe, and descriptor 3 on a second pipe for its run events
// (`--events /dev/fd/3`); the gang reads both line by line.
#pragma once

#include <sys/types.h>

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

    // Starts `argv[0]` with `argv`. Throws KorvError when it cannot be started.
    BoardProcess(const std::vector<std::string>& argv, const std::string& app_dir);
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // Console output and run events.
    LinePipe& output() { return *_output; }
    LinePipe& events() { return *_events; }
    // Both pipes closed: the process ended or is about to.
    bool closed() const { return _output->fd() < 0 && _events->fd() < 0; }
    // Waits for the process after its pipes closed; its exit status (nullopt when a signal
    // ended it).
    std::optional<int> wait();
    // Asks the board to stop (SIGTERM); LoomLine ends at once on a second call.
    void terminate();

  private:
    pid_t _pid = -1;
    std::optional<LinePipe> _output, _events;
};
