// A LoomLine child process with its run events on a pipe.
#include "app/gang/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/child_start.h"
#include "core/korv_error.h"

extern char** environ;

namespace {

// The environment of this process with the settings replacing variables of the same names.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (settings.count(std::string(entry.substr(0, entry.find('=')))) == 0) {
            env.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : settings) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// A pipe whose both ends close on exec; the child gets its writing end by a dup2.
std::pair<int, int> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw KorvError(std::string("Cannot make a pipe: ") + std::strerror(errno));
    }
    return {fds[0], fds[1]};
}

}  // namespace

BoardProcess::BoardProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& settings) {
    const auto [events_in, events_out] = make_pipe();
    _events.emplace(events_in);
    // Nobody reads the console here: a pipe would only fill up and hold the board.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ChildStart start;
    start.descriptors = {{events_out, kEventsFd},
                         {null_fd, STDIN_FILENO},
                         {null_fd, STDOUT_FILENO},
                         {null_fd, STDERR_FILENO}};
    // A process group of its own: a Ctrl-C at the terminal reaches the gang alone, which passes
    // one stop on to each board (a second one would end the board at once, without its report).
    start.own_process_group = true;
    const auto env = child_environment(settings);
    start.environment = &env;
    const StartedChild child =
        null_fd < 0 ? StartedChild{-1, errno} : start_child(argv.at(0), argv, start);
    ::close(events_out);
    if (null_fd >= 0) {
        ::close(null_fd);
    }
    if (child.pid < 0) {
        throw KorvError("Cannot start " + argv.at(0) + ": " + std::strerror(child.error));
    }
    _pid = child.pid;
    fcntl(events_in, F_SETFL, fcntl(events_in, F_GETFL) | O_NONBLOCK);
}

BoardProcess::~BoardProcess() {
    if (_pid > 0) {
        terminate();
        while (!closed()) {
            _events->read_lines();
        }
        wait();
    }
}

LinePipe::~LinePipe() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

std::vector<std::string> LinePipe::read_lines() {
    std::vector<std::string> lines;
    if (_fd < 0) {
        return lines;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n > 0) {
            _partial.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(_fd);
            _fd = -1;
            _partial += '\n';
        }
        break;
    }
    std::size_t start = 0;
    for (auto end = _partial.find('\n'); end != std::string::npos;
         end = _partial.find('\n', start)) {
        if (end > start) {
            lines.push_back(_partial.substr(start, end - start));
        }
        start = end + 1;
    }
    _partial.erase(0, start);
    return lines;
}

std::optional<int> BoardProcess::wait() {
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

void BoardProcess::terminate() {
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
    }
}
