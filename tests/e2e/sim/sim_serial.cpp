// Raw serial access to the korvsim pty for the end-to-end tests.
#include "e2e/sim/sim_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// Carries bytes between a test and the pty through one descriptor, which the object owns from
// constructor to close. write sends everything or throws, while read returns what came before a
// time-out. answer builds on read, using the first two bytes to find where an answer ends.
RawSerial::RawSerial(const std::string& path, unsigned baud) {
    _fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    termios tio{};
    tcgetattr(_fd, &tio);
    // Without raw mode the terminal layer could echo, translate or hold back binary bytes.
    cfmakeraw(&tio);
    speed_t speed = baud == 2000000 ? B2000000 : B115200;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(_fd, TCSANOW, &tio);
}

RawSerial::~RawSerial() {
    close();
}

void RawSerial::close() {
    if (_fd >= 0) {
        ::close(_fd);
        // Makes a second close harmless, as when the destructor follows an explicit call.
        _fd = -1;
    }
}

void RawSerial::write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(_fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            throw std::runtime_error("write to the pty failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes RawSerial::read(std::size_t count, int timeout_ms) {
    Bytes out;
    std::uint8_t buf[4096];
    while (out.size() < count) {
        pollfd pfd{_fd, POLLIN, 0};
        // The time-out starts afresh for each piece, so a slow but steady answer may take longer
        // in total.
        if (poll(&pfd, 1, timeout_ms) <= 0) {
            break;
        }
        ssize_t n = ::read(_fd, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// The length is little-endian: bytes 0x40 0x1F mean 8000. An answer cut short is returned as far
// as it came.
Bytes RawSerial::answer(bool response, int timeout_ms) {
    Bytes out = read(2, timeout_ms);
    if (out.size() < 2) {
        return out;
    }
    if (out[0] == 'F' && out[1] == 'L') {
        Bytes code = read(2, timeout_ms);
        out.insert(out.end(), code.begin(), code.end());
    } else if (response && out[0] == 'O' && out[1] == 'K') {
        Bytes len = read(2, timeout_ms);
        out.insert(out.end(), len.begin(), len.end());
        if (len.size() == 2) {
            Bytes data = read(len[0] | (len[1] << 8), timeout_ms);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

// A missing id leaves the length and data unread in the port; a needless one makes a plain "OK"
// wait out the time-out.
bool loader_response(std::uint8_t id) {
    switch (id) {
        case 0x10:
        case 0x32:
        case 0x34:
        case 0x36:
        case 0x37:
        case 0x3d:
        case 0x3e:
        case 0x41:
        case 0x42:
        case 0x71:
        case 0x81:
        case 0x90:
        case 0x91:
        case 0xA2:
        case 0xA4:
        case 0xA9:
            return true;
        default:
            return false;
    }
}
