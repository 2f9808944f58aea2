// The remote_bitbang TCP server of the JTAG port.
#include "sim/jtag_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/korv_error.h"

namespace korvsim {

namespace {

// Manufacturer bits 0x7fe (no vendor a debugger knows), version 1, a part number per family:
// kr310 alone, kr420 and kr420e, the kr530 family.
constexpr std::uint32_t kIdcodeKr310 = 0x10310ffd;
// The low twelve bits, 0xffd, are 0x7fe shifted left by one plus the 1 that JTAG fixes as the
// lowest IDCODE bit; the part number here is 0x0420.
constexpr std::uint32_t kIdcodeKr420 = 0x10420ffd;
constexpr std::uint32_t kIdcodeKr530 = 0x10530ffd;

// Sends the whole text on a non-blocking socket, carrying on after partial sends. A full buffer
// waits in poll for up to a second before the next try, and EINTR retries at once. MSG_NOSIGNAL
// turns a closed peer into an error code instead of a SIGPIPE that could end the process.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            throw KorvError(std::string("JTAG port write: ") + std::strerror(errno));
        }
    }
}

}  // namespace

std::uint32_t jtag_idcode(const std::string& chip) {
    if (chip == "kr310") {
        return kIdcodeKr310;
    }
    // The prefix match covers kr420e too; any other name falls through to the kr530 code.
    return chip.starts_with("kr420") ? kIdcodeKr420 : kIdcodeKr530;
}

JtagServer::JtagServer(SimChip& chip, std::uint16_t port)
    : _chip(chip), _dm(chip), _tap(_dm, jtag_idcode(chip.config().chip)) {
    _listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // getsockname overwrites `addr` with the bound address, which is how port 0 becomes the real
    // port number in _port.
    socklen_t len = sizeof addr;
    if (_listen < 0 || bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(_listen, 4) != 0 ||
        getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The reason is saved before close, which may change errno. The socket is closed here
        // because the destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        if (_listen >= 0) {
            close(_listen);
        }
        throw KorvError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
    }
    _port = ntohs(addr.sin_port);
}

JtagServer::~JtagServer() {
    if (_client >= 0) {
        close(_client);
    }
    close(_listen);
}

void JtagServer::add_poll_fds(std::vector<pollfd>& fds) const {
    fds.push_back({_listen, POLLIN, 0});
    if (_client >= 0) {
        fds.push_back({_client, POLLIN, 0});
    }
}

void JtagServer::serve_ready() {
    // Accepting first lets a new debugger's waiting bytes be served in the same pass. Both sockets
    // are polled through add_poll_fds, but no poll result is needed here since accept4 does not
    // block.
    accept_client();
    if (_client >= 0 && !serve_client()) {
        drop_client();
    }
}

void JtagServer::accept_client() {
    int fd;
    while ((fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
        if (_client >= 0) {
            close(fd);  // the TAP has one debugger at a time
            continue;
        }
        // The debugger waits for every TDO answer: send each at once.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        _client = fd;
        // A 'Q' from the previous debugger would otherwise end this session after its first read.
        _quit = false;
    }
}

// Reads what the debugger sent and answers its 'R's; false when it is gone.
bool JtagServer::serve_client() {
    std::string in;
    if (!read_available(_client, in)) {
        return false;
    }
    const std::string answer = feed(in);
    if (!answer.empty()) {
        write_all(_client, answer);
    }
    // Checked after sending, so an 'R' ahead of the 'Q' still gets its answer.
    return !_quit;
}

void JtagServer::drop_client() {
    close(_client);
    // Frees the slot for the next debugger and keeps the destructor from closing the descriptor
    // again.
    _client = -1;
    _dm.detach();
}

std::string JtagServer::feed(const std::string& in) {
    std::string answer;
    for (char c : in) {
        if (c >= '0' && c <= '7') {
            const int pins = c - '0';
            const bool tck = (pins & 4) != 0;
            // Clocks on the rising edge: "26" gives one clock with TMS 1 and TDI 0, and a repeated
            // '6' gives none. The level is kept in _tck, so an edge split across two reads still
            // counts.
            if (tck && !_tck) {
                _tap.clock((pins & 2) != 0, (pins & 1) != 0);
            }
            _tck = tck;
        } else if (c == 'R') {
            answer += _tap.tdo() ? '1' : '0';
        } else if (c >= 'r' && c <= 'u') {
            const bool trst = c == 't' || c == 'u';
            const bool srst = c == 's' || c == 'u';
            if (trst) {
                _tap.reset();
            }
            // The pin is driven on a change of SRST, so repeated characters do not reset the chip
            // again. It is active low, hence the inversion.
            if (srst != _srst) {
                _chip.set_reset_pin(!srst);
                _srst = srst;
            }
        } else if (c == 'Q') {
            _quit = true;
            // Characters after the 'Q' are discarded.
            break;
        }
    }
    return answer;
}

}  // namespace korvsim
