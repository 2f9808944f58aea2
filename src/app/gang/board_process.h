// One LoomLine process of a gang run: started with an argument vector (posix_spawn, never a
// shell), LOOM_APP_DIR pointing at the board's working copy of the data tree, standard output and
// standard error on one pipe that the gang reads line by line.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class BoardProcess {
  public:
    // Starts `argv[0]` with `argv` and these environment variables set (LOOM_APP_DIR, ...).
    // Throws KorvError when it cannot be started.
    BoardProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& settings);
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // The pipe to poll; -1 once the output ended.
    int fd() const { return _fd; }
    // Reads what is there; returns the complete lines. At the end of the output the rest comes
    // as a last line and fd() becomes -1.
    std::vector<std::string> read_lines();
    // Waits for the process after its output ended; its exit status (nullopt when a signal
    // ended it).
    std::optional<int> wait();
    // Asks the board to stop (SIGTERM); LoomLine ends at once on a second call.
    void terminate();

  private:
    pid_t _pid = -1;
    int _fd = -1;
    std::string _partial;
};
