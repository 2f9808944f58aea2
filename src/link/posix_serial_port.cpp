// The Linux serial port: raw termios, poll-based reads, tcflush, modem lines through ioctl.
#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/device_lock.h"
#include "core/korv_error.h"
#include "link/port_discovery.h"
#include "link/posix_serial_speed.h"

namespace {

std::string system_error(const std::string& what, const std::string& name, int err) {
    return what + " " + name + ": " + std::strerror(err);
}

// "cannot open port NAME: REASON", in the words a user can act on: the usual causes are a port
// that is not there, one the user may not use, and a path that is no serial port at all.
std::string open_error(const std::string& name, int err) {
    std::string reason;
    switch (err) {
        case EACCES:
        case EPERM:
            reason =
                "permission denied; add your user to the group plugdev (or dialout) and log in "
                "again";
            break;
        case ENOTTY:
            reason = "not a serial port";
            break;
        default:
            reason = std::strerror(err);
    }
    return "cannot open port " + name + ": " + reason;
}

void make_raw(termios& tio) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads never block in the kernel; poll does the waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

PosixSerialPort::~PosixSerialPort() {
    close();
}

void PosixSerialPort::open(const std::string& name, std::uint32_t baud) {
    close();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            throw DeviceBusy(device_busy_text(name, std::nullopt, std::nullopt));
        }
        throw KorvError(open_error(name, errno));
    }
    _fd = fd;
    _name = name;
    hold_exclusively();
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        close();
        throw KorvError(open_error(name, err));
    }
    make_raw(tio);
    // Writes block without time-out; reads are bounded by poll.
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        const int err = errno;
        close();
        throw KorvError(system_error("could not configure port", name, err));
    }
    try {
        set_baud(baud);
        set_dtr(true);
        set_rts(true);
        _latency.apply(fd, name);
    } catch (...) {
        close();
        throw;
    }
}

// Before anything is configured: a port another run holds must not even change its settings.
// TIOCEXCL keeps other programs from opening the port at all (root excepted); the advisory lock
// is what two Loom runs see of each other, and the kernel drops it however the holder ends.
void PosixSerialPort::hold_exclusively() {
    if (flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close();
        if (err == EWOULDBLOCK) {
            throw DeviceBusy(device_busy_text(_name, std::nullopt, std::nullopt));
        }
        throw KorvError(system_error("could not lock port", _name, err));
    }
    if (ioctl(_fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        const int err = errno;
        close();
        throw KorvError(system_error("could not open exclusively port", _name, err));
    }
    _exclusive = true;
}

void PosixSerialPort::close() {
    if (_fd >= 0) {
        _latency.restore();
        // The flag belongs to the terminal, not to this descriptor: where another process keeps
        // the terminal open (korvsim holds its pseudo-terminal), it would outlive the run and
        // lock out the next one.
        if (_exclusive) {
            ioctl(_fd, TIOCNXCL);
            _exclusive = false;
        }
        ::close(_fd);
        _fd = -1;
    }
}

void PosixSerialPort::require_open(const char* what) const {
    if (_fd < 0) {
        throw KorvError(std::string(what) + ": port not open");
    }
}

Bytes PosixSerialPort::read(std::size_t max, std::int64_t timeout_ms) {
    require_open("read");
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Bytes out;
    std::uint8_t buf[4096];
    while (out.size() < max) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        pollfd p{_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw KorvError(system_error("read failed on", _name, errno));
        }
        if (ready == 0) {
            break;
        }
        const std::size_t want = std::min(max - out.size(), sizeof buf);
        const ssize_t got = ::read(_fd, buf, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            // Readable but nothing to read: the other end hung up (device unplugged, pty closed).
            throw KorvError(system_error("read failed on", _name, got < 0 ? errno : EIO));
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

void PosixSerialPort::write(const Bytes& data) {
    require_open("write");
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(_fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw KorvError(system_error("write failed on", _name, errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void PosixSerialPort::discard_input() {
    require_open("discard input");
    if (tcflush(_fd, TCIFLUSH) != 0) {
        throw KorvError(system_error("could not discard input of", _name, errno));
    }
}

void PosixSerialPort::set_modem_line(int line, bool level) {
    require_open("modem line");
    int bits = line;
    if (ioctl(_fd, level ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY) {
        throw KorvError(system_error("could not set modem line of", _name, errno));
    }
}

void PosixSerialPort::set_dtr(bool level) {
    set_modem_line(TIOCM_DTR, level);
}

void PosixSerialPort::set_rts(bool level) {
    set_modem_line(TIOCM_RTS, level);
}

void PosixSerialPort::set_baud(std::uint32_t baud) {
    require_open("set speed");
    if (const int err = posix_set_speed(_fd, baud); err != 0) {
        throw KorvError(
            system_error("could not set speed " + std::to_string(baud) + " on", _name, err));
    }
    _baud = baud;
}

std::vector<SerialPortInfo> PosixSerialPort::list_ports() {
    return list_system_serial_ports();
}
