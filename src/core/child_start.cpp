// fork and exec rather than posix_spawn: only code in the child can set its parent-death signal.
// Between fork and exec the child makes async-signal-safe calls alone; everything it needs (the
// argument and environment vectors) is made before the fork.
#include "core/child_start.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

std::vector<char*> pointers(const std::vector<std::string>& words) {
    std::vector<char*> p;
    for (const auto& w : words) {
        p.push_back(const_cast<char*>(w.c_str()));
    }
    p.push_back(nullptr);
    return p;
}

// The child's side: never returns. A failure goes to the parent as the errno on `report_fd`.
[[noreturn]] void become(const char* program, char* const* argv, char* const* envp,
                         const ChildStart& start, pid_t parent, int report_fd) {
    int error = 0;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0 ||
        (start.own_process_group && setpgid(0, 0) != 0) || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        error = errno;
    }
    // The parent may have died before the signal was set: then nobody would send it.
    if (getppid() != parent) {
        _exit(127);
    }
    for (const auto& [from, to] : start.descriptors) {
        if (error != 0) {
            break;
        }
        // dup2 onto itself keeps close-on-exec: clear it instead.
        const int rc = from == to ? fcntl(to, F_SETFD, 0) : dup2(from, to);
        if (rc < 0) {
            error = errno;
        }
    }
    if (error == 0) {
        execve(program, argv, envp);
        error = errno;
    }
    while (write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

}  // namespace

StartedChild start_child(const std::string& program, const std::vector<std::string>& args,
                         const ChildStart& start) {
    const auto argv = pointers(args);
    const auto envp = start.environment ? pointers(*start.environment) : std::vector<char*>{};
    char* const* env = start.environment ? envp.data() : environ;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {-1, errno};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        become(program.c_str(), argv.data(), env, start, parent, report[1]);
    }
    const int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return {-1, fork_error};
    }
    // The pipe closes at exec without a word; otherwise it carries why the child could not start.
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {-1, error};
    }
    return {pid, 0};
}
