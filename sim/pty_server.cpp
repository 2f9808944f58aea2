// The pty serving loop of korvsim.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/korv_error.h"

namespace korvsim {

namespace {

// Connects a chip model to a pseudo-terminal and runs it from one poll loop. Each round of serve
// waits for input or the next due answer, updates the count of host opens, lets the other sources
// work, then feeds the host's bytes to the bridge or chip and writes out what comes back. The open
// count decides whether the master is read at all and when the chip is reset. This wait limit also
// bounds how long a change of the stop flag can go unnoticed in poll.
constexpr int kMaxWaitMs = 100;
// Small pieces keep paced output even: 64 bytes at 115200 baud take about 5.6 ms.
constexpr std::size_t kPaceChunk = 64;

}  // namespace

PtyServer::PtyServer(SimChip& chip, Clock& clock, ServeOptions options)
    : _chip(chip), _clock(clock), _options(std::move(options)) {
    if (_chip.config().usb_bridge) {
        _bridge.emplace(_chip, _clock);
    }
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
        throw KorvError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    char name[128];
    if (ptsname_r(_master, name, sizeof name) != 0) {
        throw KorvError("cannot name the pseudo-terminal");
    }
    _device = name;
    make_raw();
    // The watch is set up before the link appears, so a host that opens the port through the link
    // is counted from its first open.
    _watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_watch < 0 || inotify_add_watch(_watch, _device.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        throw KorvError(std::string("cannot watch the pseudo-terminal: ") + std::strerror(errno));
    }
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is replaced too. Anything else at that
    // path stays, and symlink then fails.
    if (lstat(_options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(_options.link.c_str());
    }
    if (symlink(_device.c_str(), _options.link.c_str()) != 0) {
        close(_master);
        throw KorvError("cannot create the link " + _options.link + ": " + std::strerror(errno));
    }
}

PtyServer::~PtyServer() {
    unlink(_options.link.c_str());
    if (_watch >= 0) {
        close(_watch);
    }
    if (_master >= 0) {
        close(_master);
    }
}

// The slave starts raw, so that nothing is echoed or line-buffered before the host sets it up.
void PtyServer::make_raw() {
    termios tio{};
    if (tcgetattr(_master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(_master, TCSANOW, &tio);
    }
}

// Sleeps until the line would have carried these bytes, and records that time in line_free_us.
// Starting from the later of now and the old value means an idle line saves up no credit. Each
// direction passes its own counter. An unknown rate of 0 returns early, before the division.
void PtyServer::pace(std::int64_t& line_free_us, std::size_t bytes) {
    std::uint32_t baud = pty_baud(_master);
    if (!_options.baud_limit || baud == 0) {
        return;
    }
    std::int64_t now = _clock.now_us();
    line_free_us =
        std::max(line_free_us, now) + static_cast<std::int64_t>(bytes) * 10 * 1'000'000 / baud;
    _clock.sleep_us(line_free_us - now);
}

void PtyServer::send(const Bytes& out) {
    std::size_t chunk = _options.baud_limit ? kPaceChunk : out.size();
    for (std::size_t done = 0; done < out.size();) {
        std::size_t n = std::min(chunk, out.size() - done);
        ssize_t wrote = write(_master, out.data() + done, n);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;  // the host went away; the answer is lost as on a real line
        }
        // A short write is normal; the loop goes on from the first unwritten byte.
        done += static_cast<std::size_t>(wrote);
        pace(_out_free_us, static_cast<std::size_t>(wrote));
    }
}

// Counts the host's opens and closes of the slave side; the last close resets the chip, even
// when the host opens the port again at once.
void PtyServer::track_opens() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    // The descriptor is non-blocking, so this drains the queued events and ends when read fails.
    while ((n = read(_watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & IN_OPEN) {
                // The decrement comes before the keep_loader test, so the count stays right even
                // when closes do not reset the chip. The test for a positive count keeps it from
                // going below zero.
                ++_host_opens;
            } else if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && _host_opens > 0 &&
                       --_host_opens == 0 && !_options.keep_loader) {
                _chip.reset();
            }
            p += sizeof(inotify_event) + event->len;
        }
    }
}

void PtyServer::serve(const std::atomic<bool>& stop, const std::vector<PollSource*>& others) {
    Bytes buf(4096);
    while (!stop) {
        int wait_ms = kMaxWaitMs;
        for (auto due : {_chip.next_due_us(), _bridge ? _bridge->next_due_us() : std::nullopt}) {
            if (due) {
                // Rounds up to whole milliseconds: 1 us left waits 1 ms, where rounding down would
                // spin with a zero wait. Overdue times are clamped to 0.
                auto left = (*due - _clock.now_us() + 999) / 1000;
                wait_ms = std::min(wait_ms, static_cast<int>(std::max<std::int64_t>(left, 0)));
            }
        }
        // Without a host the master reports a hang-up all the time; then only the watch counts.
        std::vector<pollfd> pfds = {{_watch, POLLIN, 0}, {_master, POLLIN, 0}};
        if (_host_opens == 0) {
            pfds[1].fd = -1;  // poll skips negative descriptors
        }
        for (const PollSource* source : others) {
            source->add_poll_fds(pfds);
        }
        int ready = poll(pfds.data(), pfds.size(), wait_ms);
        if (ready < 0 && errno != EINTR) {
            throw KorvError(std::string("poll failed: ") + std::strerror(errno));
        }
        // Runs before the master is read, so a last close resets the chip before newly read bytes
        // reach it.
        track_opens();
        for (PollSource* source : others) {
            if (ready > 0) {
                source->serve_ready();
            }
        }
        Bytes in;
        if (_host_opens > 0 && ready > 0 && (pfds[1].revents & POLLIN)) {
            ssize_t n = read(_master, buf.data(), buf.size());
            if (n > 0) {
                in.assign(buf.begin(), buf.begin() + n);
                pace(_in_free_us, in.size());
                // Set before the feed below, because the chip drops bytes whose line rate does not
                // match its own.
                _chip.set_line_speed(pty_baud(_master));
            }
        }
        // Called with empty input too, since this is how answers that have fallen due get out.
        send(_bridge ? _bridge->feed(in) : _chip.feed(in));
    }
}

}  // namespace korvsim
