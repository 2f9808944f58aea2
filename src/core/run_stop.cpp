// The stop flag and the table of children, both touched by signal handlers: lock-free atomics
// only, and nothing but kill and _exit in the handler.
#include "core/run_stop.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "core/korv_log.h"

namespace korv_utils {

namespace {

// A pid of 0 marks a free slot.
struct ChildSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<bool> foreground{false};
};

// A run has a handful of children at most (OpenOCD, a Commander, a pre-program).
std::array<ChildSlot, 16> g_children;
// 0 means no stop; the first stop recorded stays until clear_stop.
std::atomic<int> g_signal{0};
std::atomic<bool> g_logged{false};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void end_children(int signal, bool foreground_only) {
    for (auto& slot : g_children) {
        // Loaded once, so the value tested is the value signalled even if the slot is freed
        // meanwhile.
        const pid_t pid = slot.pid.load();
        if (pid > 0 && (!foreground_only || slot.foreground.load())) {
            ::kill(pid, signal);
        }
    }
}

// The first stop asks only foreground children to end and lets the run wind down. A signal after
// any recorded stop kills all tracked children and exits at once, with 130 for SIGINT (128 + 2).
void on_stop_signal(int signal) {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) {
        end_children(SIGTERM, true);
        return;
    }
    end_children(SIGKILL, false);
    _exit(128 + signal);
}

}  // namespace

void install_stop_handlers() {
    // The flags stay zero, without SA_RESTART, so a blocking call can return EINTR and its caller
    // must expect that.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

int stop_signal() {
    return g_signal.load();
}

// Records the stop but signals no child, unlike request_user_stop.
void request_stop(int signal) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
}

void request_user_stop() {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, kUserStop)) {
        end_children(SIGTERM, true);
    }
}

void clear_stop() {
    g_signal.store(0);
    g_logged.store(false);
}

bool log_stop_once() {
    const int signal = stop_signal();
    // The zero test comes first so that a call without a stop does not use up the one message; the
    // exchange lets a single caller log it.
    if (signal == 0 || g_logged.exchange(true)) {
        return false;
    }
    if (signal == kUserStop) {
        printf("Error: Cancelled by the user");
    } else {
        printf("Error: Stopped by signal ", signal);
    }
    return true;
}

bool stop_requested() {
    if (stop_signal() == 0) {
        return false;
    }
    // Logged here, in ordinary code, because the signal handler must not print.
    log_stop_once();
    return true;
}

int track_child(pid_t pid, bool foreground) {
    for (std::size_t i = 0; i < g_children.size(); ++i) {
        pid_t free = 0;
        // The exchange claims the slot in one step, so two threads cannot take the same one. With
        // all slots taken the result is -1, which forget_child ignores.
        if (g_children[i].pid.compare_exchange_strong(free, pid)) {
            g_children[i].foreground.store(foreground);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Call this before waitpid collects the child, as run_process does: afterwards its ID may belong
// to another process, which a stop would then signal.
void forget_child(int slot) {
    if (slot >= 0) {
        g_children[static_cast<std::size_t>(slot)].pid.store(0);
    }
}

}  // namespace korv_utils
