// Starting, reading and stopping a program for the benchmark (see child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Runs a program with its output on a pipe and turns the bytes into timestamped lines. The
// constructor spawns the program, and both waiting methods pull data through read_some, which
// collects bytes in _partial and moves finished lines to _lines. Reaping the program sets _pid to
// -1, which keeps the destructor from signalling it again.
extern char** environ;

double ms_between(Steady::time_point t0, Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors do not carry the close-on-exec flag, so the program keeps these
    // two while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    _started = Steady::now();
    int rc = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the pipe would never report end of output.
    close(fds[1]);
    _fd = fds[0];
    if (rc != 0) {
        close(_fd);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (_pid > 0) {
        terminate();
    }
    if (_fd >= 0) {
        close(_fd);
    }
}

bool ChildProcess::read_some(int timeout_ms) {
    pollfd pfd{_fd, POLLIN, 0};
    int ready = poll(&pfd, 1, timeout_ms);
    if (ready <= 0) {
        // A timeout or an interrupted poll counts as "keep going", so callers check their own
        // deadline.
        return ready == 0 || errno == EINTR;
    }
    char buf[8192];
    ssize_t n = read(_fd, buf, sizeof buf);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    // Lines completed by the same read share one stamp.
    auto now = Steady::now();
    _partial.append(buf, static_cast<std::size_t>(n));
    for (auto nl = _partial.find('\n'); nl != std::string::npos; nl = _partial.find('\n')) {
        _lines.push_back({now, _partial.substr(0, nl)});
        _partial.erase(0, nl + 1);
    }
    return true;
}

bool ChildProcess::wait_for_line(const std::string& prefix, int timeout_ms) {
    auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    for (std::size_t seen = 0;;) {
        for (; seen < _lines.size(); ++seen) {
            if (_lines[seen].text.starts_with(prefix)) {
                return true;
            }
        }
        // Rounding up turns a remaining 0.4 ms into 1 instead of 0, which would end the wait
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) {
            return false;
        }
    }
}

int ChildProcess::wait() {
    // The output is drained first, because a program blocked on a full pipe would never exit.
    while (read_some(-1)) {
    }
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _ended = Steady::now();
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::terminate() {
    if (_pid <= 0) {
        return;
    }
    kill(_pid, SIGTERM);
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
}
