// Process start with both output pipes drained together, so that a chatty
// program never blocks on a full pipe.
#include "core/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/korv_error.h"
#include "core/run_stop.h"

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) {
            throw KorvError(std::string("pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    void close_end(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

// Starts the program with its standard output and error on the given descriptors (the pipes'
// own descriptors close in the child, being close-on-exec); standard input from /dev/null when
// asked. A background program gets a process group of its own: a Ctrl-C at the terminal is the
// run's to handle, which ends the program after its last command rather than in the middle.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out_fd,
            int err_fd, bool background = false) {
    ChildStart start;
    start.own_process_group = background;
    const int null_fd = background ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (null_fd >= 0) {
        start.descriptors.emplace_back(null_fd, STDIN_FILENO);
    }
    start.descriptors.emplace_back(out_fd, STDOUT_FILENO);
    start.descriptors.emplace_back(err_fd, STDERR_FILENO);
    const StartedChild child = start_child(program, args, start);
    if (null_fd >= 0) {
        ::close(null_fd);
    }
    if (child.pid < 0) {
        throw KorvError("cannot start " + program + ": " + std::strerror(child.error));
    }
    return child.pid;
}

void drain(Pipe& out, Pipe& err, ProcessOutput& result) {
    std::array<pollfd, 2> fds = {pollfd{out.fd[0], POLLIN, 0}, pollfd{err.fd[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    int open_count = 2;
    std::array<char, 4096> buf{};
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw KorvError(std::string("poll: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ProcessOutput run_process(const std::string& program, const std::vector<std::string>& args) {
    Pipe out, err;
    const pid_t pid = spawn(program, args, out.fd[1], err.fd[1]);
    const int slot = korv_utils::track_child(pid, true);
    out.close_end(1);
    err.close_end(1);
    ProcessOutput result;
    drain(out, err, result);
    korv_utils::forget_child(slot);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args) {
    Pipe out;
    _pid = spawn(program, args, out.fd[1], out.fd[1], true);
    _stop_slot = korv_utils::track_child(_pid, false);
    _fd = out.fd[0];
    out.fd[0] = -1;
}

BackgroundProcess::~BackgroundProcess() {
    if (!_exited) {
        kill(SIGKILL);
        wait();
    }
    if (_fd >= 0) {
        ::close(_fd);
    }
}

ProcessOutput BackgroundProcess::wait() {
    ProcessOutput result;
    if (_fd >= 0) {
        std::array<char, 4096> buf{};
        for (;;) {
            const ssize_t n = ::read(_fd, buf.data(), buf.size());
            if (n > 0) {
                result.out.append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(_fd);
        _fd = -1;
    }
    korv_utils::forget_child(_stop_slot);
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        // From here on the process ID may belong to another program: no more signals.
        std::lock_guard lock(_mutex);
        _exited = true;
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void BackgroundProcess::kill(int signal) {
    std::lock_guard lock(_mutex);
    if (!_exited) {
        ::kill(_pid, signal);
    }
}

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return std::nullopt;
    }
    // The command name (field 2) is in parentheses and may hold spaces and parentheses of its
    // own: the fields after it start after the last ')'. Field 3 is the first of them.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state, skipped;
    fields >> state;
    for (int number = 4; number < 22; ++number) {
        fields >> skipped;
    }
    ProcessStat out;
    fields >> out.start_time;
    if (!fields || state.size() != 1) {
        return std::nullopt;
    }
    out.state = state[0];
    return out;
}

std::optional<std::string> find_on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        // An empty entry means the working directory, which is never searched here: a program
        // dropped into the folder a run starts in must not take the probe tool's place.
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string drop_invalid_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        bool valid = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}
