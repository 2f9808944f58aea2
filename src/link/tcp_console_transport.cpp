// The console transport over a TCP connection to the loopback address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/korv_error.h"
#include "link/console_transport.h"

namespace {

// Owns at most one socket. _fd is -1 without a connection, and connected(), close() and the
// destructor rely on that.
class TcpConsoleTransport : public ConsoleTransport {
  public:
    ~TcpConsoleTransport() override { close(); }

    bool connect(std::uint16_t port) override {
        close();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw KorvError(std::string("Error: socket: ") + std::strerror(errno));
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        // The descriptor stays local until the connection stands, so connected() cannot report a
        // failed attempt. A failure here is an ordinary false that lets the caller try again; only
        // a failing socket() throws.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return false;
        }
        int on = 1;  // one short command line at a time: no reason to hold any back
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        _fd = fd;
        return true;
    }

    bool connected() const override { return _fd >= 0; }

    void send(std::string_view bytes) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // could end the process. The kernel may take only part: if 4 of 10 bytes go out, the
            // loop sends the other 6.
            const ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw KorvError("Error: the OpenOCD console connection is closed");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string receive(int timeout_ms) override {
        pollfd pfd{_fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
        }
        // A time-out gives an empty string, which callers take as nothing arrived.
        if (ready <= 0) {
            return {};
        }
        char buf[16384];
        ssize_t n;
        while ((n = ::recv(_fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
        }
        // A peer that closed makes poll() report the socket readable and recv() return 0. That has
        // to throw, since an empty string would look like a time-out.
        if (n <= 0) {
            throw KorvError("Error: the OpenOCD console connection is closed");
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }

    void close() override {
        if (_fd >= 0) {
            ::close(_fd);
            // Without this a second close(), such as the destructor's, could close an unrelated
            // descriptor that got the same number.
            _fd = -1;
        }
    }

  private:
    int _fd = -1;
};

}  // namespace

std::unique_ptr<ConsoleTransport> make_tcp_console_transport() {
    return std::make_unique<TcpConsoleTransport>();
}
