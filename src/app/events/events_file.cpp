// One JSON line per event, straight to the descriptor.
#include "app/events/events_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/events/event_json.h"
#include "core/korv_error.h"
#include "core/output_path.h"

namespace {

// A destination "/dev/fd/N" is a descriptor handed over by the starting process (LoomGang's pipe).
// Opening it made a close-on-exec copy, but N itself would still reach OpenOCD and the
// pre-programs, and the reader would see the run end only when they, too, had ended.
void keep_handed_descriptor_to_this_process(const std::string& path) {
    constexpr std::string_view prefix = "/dev/fd/";
    if (!path.starts_with(prefix)) {
        return;
    }
    int fd = -1;
    const char* last = path.data() + path.size();
    const auto [end, error] = std::from_chars(path.data() + prefix.size(), last, fd);
    if (error == std::errc() && end == last && fd > STDERR_FILENO) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}  // namespace

EventsFile::EventsFile(const std::string& path)
    : _path(path), _start(std::chrono::steady_clock::now()) {
    if (path != "-") {
        _fd = korv_utils::open_stream_output(path, "The events file");
        keep_handed_descriptor_to_this_process(path);
        return;
    }
    // Standard output is the program's own descriptor 1: the log takes over std::cout, not it.
    _fd = ::dup(STDOUT_FILENO);
    if (_fd < 0) {
        throw KorvError(std::string("The events cannot go to standard output: ") +
                        std::strerror(errno));
    }
}

EventsFile::~EventsFile() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void EventsFile::on_event(const run_events::RunEvent& event) {
    if (_fd < 0) {
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - _start)
                        .count();
    const std::string line = event_json::to_line({ms, event}) + "\n";
    // One write per line: a reader sees whole lines, and nothing waits in a buffer.
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::write(_fd, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            _failure =
                "The events file " + (_path == "-" ? "(standard output)" : _path) +
                " stopped taking events: " + (n < 0 ? std::strerror(errno) : "nothing was written");
            ::close(_fd);
            _fd = -1;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}
