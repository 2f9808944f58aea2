// One JSON line per event, straight to the descriptor.
#include "app/events/events_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/events/event_json.h"
#include "core/korv_error.h"

EventsFile::EventsFile(const std::string& path) : _start(std::chrono::steady_clock::now()) {
    // Standard output is the program's own descriptor 1: the log takes over std::cout, not it.
    _fd = path == "-" ? ::dup(STDOUT_FILENO)
                      : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (_fd < 0) {
        throw KorvError("cannot open the events file " + path + ": " + std::strerror(errno));
    }
}

EventsFile::~EventsFile() {
    ::close(_fd);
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
            ::close(_fd);
            _fd = -1;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}
