// One JSON line per event, straight to the descriptor.
#include "app/events/events_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/events/event_json.h"
#include "core/korv_error.h"
#include "core/output_path.h"

EventsFile::EventsFile(const std::string& path)
    : _path(path), _start(std::chrono::steady_clock::now()) {
    if (path != "-") {
        _fd = korv_utils::open_stream_output(path, "The events file");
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
