// Marking progress records and rendering the progress line.
#include "core/progress_line.h"

#include <cstdio>

#include "core/korv_log.h"

namespace korv_utils {

namespace {
// One pointer per thread, so records logged by other threads at the same time do not appear as
// progress. It refers to the caller's mark and is set only during the printf call.
thread_local const ProgressMark* t_current = nullptr;
}

void progress_printf(const ProgressMark& mark, const std::string& text) {
    t_current = &mark;
    korv_utils::printf(text);
    t_current = nullptr;
}

const ProgressMark* current_progress() {
    return t_current;
}

std::string progress_line(const ProgressMark& mark, double seconds) {
    // An empty transfer counts as complete. The division rounds down, so 999 of 1000 bytes shows
    // 99%.
    long long percent = mark.total > 0 ? mark.done * 100 / mark.total : 100;
    char head[96];
    std::snprintf(head, sizeof head, "%s %3lld%%  %lld/%lld bytes", mark.what, percent,
                  static_cast<long long>(mark.done), static_cast<long long>(mark.total));
    std::string line = head;
    if (seconds <= 0.0 || mark.done <= 0) {
        return line;
    }
    double rate = static_cast<double>(mark.done) / seconds;
    // Adding 0.5 rounds to the nearest second: 1024 of 4096 bytes in 2 s is 512 bytes/s, so 3072
    // remaining bytes show as 0:06.
    long long left =
        static_cast<long long>(static_cast<double>(mark.total - mark.done) / rate + 0.5);
    char tail[64];
    std::snprintf(tail, sizeof tail, "  %.1f KiB/s  %lld:%02lld left", rate / 1024.0, left / 60,
                  left % 60);
    return line + tail;
}

}  // namespace korv_utils
