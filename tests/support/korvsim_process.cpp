// Runs the korvsim program for a test (see korvsim_process.h).
#include "support/korvsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Runs the simulator as a child process, learns from its standard output when it is ready, and
// ends it together with its temporary directory. The constructor settles the paths and arguments,
// spawns the child with this process's environment and blocks until the READY line. After that, a
// positive _pid means a child that has not been collected yet; running() and stop() set it to -1
// when they collect it, so that a number the system may have given to another process is never
// signalled.
extern char** environ;

namespace {

std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvsim-XXXXXX").string();
    // The X's are replaced in place, so the pattern must be a writable string of our own.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory: " +
                                 std::string(std::strerror(errno)));
    }
    return pattern;
}

bool has_option(const std::vector<std::string>& args, const std::string& name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

std::string option_value(const std::vector<std::string>& args, const std::string& name) {
    auto it = std::find(args.begin(), args.end(), name);
    // An option that comes last, with no value after it, gives an empty text just like a missing
    // one.
    return (it != args.end() && it + 1 != args.end()) ? *(it + 1) : std::string();
}

// Reads the child's stdout until a full "READY <path>" line arrives or the time runs out; the
// lines before it (such as "JTAG <port>") are returned in `before`.
bool wait_ready(int fd, int timeout_ms, std::string& before) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Takes only whole lines: from "JTAG 4000\nREA" the first line goes to `before` and "REA"
        // stays in text until the next read completes it.
        for (std::size_t end; (end = text.find('\n')) != std::string::npos;) {
            const std::string line = text.substr(0, end);
            text.erase(0, end + 1);
            if (line.rfind("READY ", 0) == 0) {
                return true;
            }
            before += line + "\n";
        }
        // The remaining time is worked out anew each round, so a child that keeps printing other
        // lines cannot stretch the time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero means that the child closed its output, usually by exiting, so there is no point in
        // waiting for the deadline.
        if (n <= 0) {
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

KorvsimProcess::KorvsimProcess(const std::vector<std::string>& args, int ready_timeout_ms)
    : _dir(make_temp_dir()) {
    _port = _dir + "/tty";
    _flash_file =
        has_option(args, "--flash-file") ? option_value(args, "--flash-file") : _dir + "/flash.bin";
    std::vector<std::string> argv_text{std::string(LOOM_BUILD_DIR) + "/bin/korvsim",
                                       "--exit-with-parent",
                                       "--link",
                                       _port,
                                       "--debug-socket",
                                       debug_socket()};
    if (!has_option(args, "--flash-file")) {
        argv_text.insert(argv_text.end(), {"--flash-file", _flash_file});
    }
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not change from here until the spawn.
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes as
    // standard output does not inherit the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the read in wait_ready would never see the end of the
    // output after the child died.
    close(pipe_fds[1]);
    _stdout_fd = pipe_fds[0];
    // posix_spawn returns the error number itself and need not set errno.
    if (rc != 0) {
        _pid = -1;
        throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
    }
    std::string before;
    if (!wait_ready(_stdout_fd, ready_timeout_ms, before)) {
        // The destructor does not run for a constructor that throws, so the child has to be ended
        // here.
        stop();
        throw std::runtime_error("korvsim did not report READY");
    }
    if (auto at = before.find("JTAG "); at != std::string::npos) {
        _jtag_port = std::stoi(before.substr(at + 5));
    }
}

KorvsimProcess::~KorvsimProcess() {
    stop();
    if (_stdout_fd >= 0) {
        close(_stdout_fd);
    }
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

bool KorvsimProcess::running() {
    if (_pid <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child lives. Once it has ended, this call uses up its exit status,
    // and a later stop() returns -1.
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return false;
    }
    return true;
}

int KorvsimProcess::stop() {
    if (_pid <= 0) {
        return -1;
    }
    kill(_pid, SIGTERM);
    int status = 0;
    pid_t pid = _pid;
    _pid = -1;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child killed by the signal has no exit status and gives -1; one that handles SIGTERM and
    // exits gives its own code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
