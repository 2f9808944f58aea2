// The korvsim debug socket client: one blocking request line, one answer line.
#include "debug_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvsim_client {

namespace {

// Carries text requests over a Unix stream socket, strictly one at a time: a line goes out, then
// the call blocks until a full answer line is back. Memory accesses are built on that exchange,
// with data sent as hex digits, and block transfers are cut into aligned accesses first. A lost
// connection closes the socket, so later requests fail at once until the caller connects again,
// while a refused request leaves it open.
constexpr std::uint32_t kWord = 4;

// send() may take only part of the text, so the loop goes on from the first unsent byte; an
// interrupted call is simply repeated.
bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        // MSG_NOSIGNAL: this code runs inside the host program, whose signals are not its own.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string hex_addr(std::uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", addr);
    return text;
}

}  // namespace

DebugClient::~DebugClient() {
    disconnect();
}

bool DebugClient::connect_from_env() {
    // Dropping the old connection first lets the same object be connected again without leaking
    // its descriptor.
    disconnect();
    const char* path = std::getenv("KORVSIM_DEBUG_SOCKET");
    if (path == nullptr || *path == '\0') {
        _error = "KORVSIM_DEBUG_SOCKET is not set";
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps one byte of sun_path for the terminating zero that strcpy writes.
    if (std::strlen(path) >= sizeof addr.sun_path) {
        _error = "debug socket path too long";
        return false;
    }
    std::strcpy(addr.sun_path, path);
    _fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is built before disconnect(), whose close() could change errno.
        _error = std::string("cannot reach korvsim at ") + path + ": " + std::strerror(errno);
        disconnect();
        return false;
    }
    return true;
}

void DebugClient::disconnect() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    // Leftover bytes of the old connection must not be taken for the first answer on a new one.
    _buffer.clear();
}

std::optional<std::string> DebugClient::request(const std::string& line) {
    if (_fd < 0) {
        _error = "not connected";
        return std::nullopt;
    }
    if (!write_all(_fd, line + "\n")) {
        _error = "korvsim went away";
        disconnect();
        return std::nullopt;
    }
    std::size_t end;
    // The buffer is searched before reading, since an answer may arrive in several chunks and
    // bytes past a newline are kept for the next call.
    while ((end = _buffer.find('\n')) == std::string::npos) {
        char chunk[4096];
        ssize_t n = ::read(_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            _error = "korvsim went away";
            disconnect();
            return std::nullopt;
        }
        _buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string answer = _buffer.substr(0, end);
    _buffer.erase(0, end + 1);
    if (answer == "OK") {
        return std::string();
    }
    // "OK 12ab" gives "12ab". The space is part of the match, so a word that merely starts with OK
    // is treated as an error.
    if (answer.rfind("OK ", 0) == 0) {
        return answer.substr(3);
    }
    _error = answer.rfind("ERR ", 0) == 0 ? answer.substr(4) : answer;
    return std::nullopt;
}

bool DebugClient::write(int width, std::uint32_t addr, const Bytes& data) {
    return request("WRITE " + std::to_string(width) + " " + hex_addr(addr) + " " + to_hex(data))
        .has_value();
}

std::optional<Bytes> DebugClient::read(int width, std::uint32_t addr, std::size_t count) {
    auto answer = request("READ " + std::to_string(width) + " " + hex_addr(addr) + " " +
                          std::to_string(count));
    return answer ? from_hex(*answer) : std::nullopt;
}

bool DebugClient::write_block(std::uint32_t addr, const Bytes& data) {
    // Ten bytes at 0x1003 give head 1 and words 8, leaving one tail byte: accesses at 0x1003,
    // 0x1004 and 0x100c. The outer modulo makes head 0 for an aligned address, and min() covers
    // blocks that end before the next word boundary.
    std::size_t head = std::min<std::size_t>((kWord - addr % kWord) % kWord, data.size());
    std::size_t words = (data.size() - head) / kWord * kWord;
    auto part = [&](std::size_t from, std::size_t n) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    bool ok = true;
    if (head > 0) {
        ok = write(8, addr, part(0, head));
    }
    if (ok && words > 0) {
        ok = write(32, addr + static_cast<std::uint32_t>(head), part(head, words));
    }
    if (ok && head + words < data.size()) {
        ok = write(8, addr + static_cast<std::uint32_t>(head + words),
                   part(head + words, data.size() - head - words));
    }
    // The parts stop at the first failure, so earlier ones may already be written. An empty block
    // sends nothing and succeeds.
    return ok;
}

std::optional<Bytes> DebugClient::read_block(std::uint32_t addr, std::size_t count) {
    std::size_t head = std::min<std::size_t>((kWord - addr % kWord) % kWord, count);
    std::size_t words = (count - head) / kWord * kWord;
    Bytes out;
    // Here n counts bytes for both widths. An empty part succeeds without a request, which lets
    // the calls below be chained without checking each length.
    auto take = [&](int width, std::uint32_t at, std::size_t n) {
        if (n == 0) {
            return true;
        }
        auto got = read(width, at, n);
        if (got) {
            out.insert(out.end(), got->begin(), got->end());
        }
        return got.has_value();
    };
    if (take(8, addr, head) && take(32, addr + static_cast<std::uint32_t>(head), words) &&
        take(8, addr + static_cast<std::uint32_t>(head + words), count - head - words)) {
        return out;
    }
    // Bytes already collected are discarded, so the caller never sees a partial block.
    return std::nullopt;
}

std::string to_hex(const Bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Bytes> from_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        // strtol stops at the first character it cannot use: for "4g" end is pair + 1, and the
        // whole text is refused.
        if (end != pair + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace korvsim_client
