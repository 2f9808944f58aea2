// The debug socket serving loop and its request language.
#include "sim/debug_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/korv_error.h"
#include "sim/korvsim_cli.h"
#include "sim/standins/debug_client.h"

namespace korvsim {

namespace {

// Takes the word as hexadecimal with or without a 0x prefix. Text that holds no number makes
// std::stoul itself throw, which answer() turns into an ERR line.
std::uint32_t hex_word(const std::string& text) {
    std::size_t used = 0;
    unsigned long value = std::stoul(text, &used, 16);
    // stoul stops quietly at the first foreign character: "12g" uses 2 of 3 characters and is
    // refused here. The range check matters where unsigned long has 64 bits, as 100000000 would
    // otherwise be cut to 0.
    if (used != text.size() || value > 0xFFFFFFFFul) {
        throw KorvError("bad number " + text);
    }
    return static_cast<std::uint32_t>(value);
}

Access width_of(const std::string& text) {
    if (text == "8") {
        return Access::u8;
    }
    if (text == "16") {
        return Access::u16;
    }
    if (text == "32") {
        return Access::u32;
    }
    throw KorvError("bad access width " + text);
}

bool flag_of(const std::string& text) {
    if (text != "0" && text != "1") {
        throw KorvError("bad flag " + text);
    }
    return text == "1";
}

}  // namespace

DebugServer::DebugServer(SimChip& chip, std::string path) : _chip(chip), _path(std::move(path)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A length equal to the array size is refused too, because the strcpy below also writes the
    // terminating zero.
    if (_path.size() >= sizeof addr.sun_path) {
        throw KorvError("debug socket path too long: " + _path);
    }
    std::strcpy(addr.sun_path, _path.c_str());
    _listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A socket file left at this path would make bind fail with "address in use".
    unlink(_path.c_str());
    if (_listen < 0 || bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(_listen, 8) != 0) {
        // The text is taken before close, which may overwrite errno. The descriptor has to be
        // closed here because the destructor does not run when the constructor throws.
        std::string reason = std::strerror(errno);
        if (_listen >= 0) {
            close(_listen);
        }
        throw KorvError("cannot listen on " + _path + ": " + reason);
    }
}

DebugServer::~DebugServer() {
    for (const Client& client : _clients) {
        close(client.fd);
    }
    close(_listen);
    unlink(_path.c_str());
}

void DebugServer::add_poll_fds(std::vector<pollfd>& fds) const {
    fds.push_back({_listen, POLLIN, 0});
    for (const Client& client : _clients) {
        fds.push_back({client.fd, POLLIN, 0});
    }
}

void DebugServer::serve_ready() {
    // Accepting first lets a client that has just connected be served in this same pass.
    accept_clients();
    bool closed_any = false;
    for (auto it = _clients.begin(); it != _clients.end();) {
        if (serve_client(*it)) {
            ++it;
        } else {
            close(it->fd);
            it = _clients.erase(it);
            closed_any = true;
        }
    }
    // The core resumes when the last client leaves; with two clients, the first to go changes
    // nothing. Without closed_any, a core halted by other means would be resumed on any call made
    // while no client is connected.
    if (closed_any && _clients.empty() && _chip.halted()) {
        _chip.resume();
    }
}

void DebugServer::accept_clients() {
    int fd;
    // Runs until accept4 fails, which on this nonblocking socket also happens once the queue is
    // empty. Accepted sockets do not inherit that mode on Linux, so it is requested again.
    while ((fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
        _clients.push_back({fd, ""});
    }
}

// Reads what the client sent and answers each complete line; false when the client is gone.
bool DebugServer::serve_client(Client& client) {
    if (!read_available(client.fd, client.pending)) {
        return false;
    }
    std::size_t end;
    // One read may bring several requests or part of one: from "HALT\nHAL" the first line is
    // answered and "HAL" stays in pending until its rest arrives.
    while ((end = client.pending.find('\n')) != std::string::npos) {
        std::string reply = answer(client.pending.substr(0, end)) + "\n";
        client.pending.erase(0, end + 1);
        // Answers are short and the client waits for each: a blocking write is fine here.
        int flags = fcntl(client.fd, F_GETFL);
        fcntl(client.fd, F_SETFL, flags & ~O_NONBLOCK);
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would by default end the process.
        bool sent = send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(reply.size());
        fcntl(client.fd, F_SETFL, flags);
        if (!sent) {
            return false;
        }
    }
    return true;
}

std::string DebugServer::answer(const std::string& request) {
    std::istringstream in(request);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    // n counts the verb too: READ with its three arguments needs 4, and the message then says 3.
    auto need = [&](std::size_t n) {
        if (words.size() != n) {
            throw KorvError("expected " + std::to_string(n - 1) + " arguments");
        }
    };
    // Bad arguments and exceptions thrown by the chip calls end up as an ERR reply, so a failed
    // request does not cost the client its connection.
    try {
        const std::string verb = words.empty() ? "" : words[0];
        if (verb == "READ") {
            need(4);
            // The count is decimal, unlike the address, which hex_word reads.
            std::size_t count = std::stoul(words[3]);
            return "OK " + korvsim_client::to_hex(
                               _chip.access_read(hex_word(words[2]), width_of(words[1]), count));
        }
        if (verb == "WRITE") {
            need(4);
            auto data = parse_hex(words[3]);
            if (!data) {
                throw KorvError("bad data");
            }
            _chip.access_write(hex_word(words[2]), width_of(words[1]), *data);
        } else if (verb == "HALT") {
            need(1);
            _chip.halt();
        } else if (verb == "RESUME") {
            need(1);
            _chip.resume();
        } else if (verb == "HALTED") {
            need(1);
            return _chip.halted() ? "OK 1" : "OK 0";
        } else if (verb == "RESET") {
            need(2);
            _chip.core_reset(flag_of(words[1]));
        } else if (verb == "RESETPIN") {
            need(2);
            _chip.set_reset_pin(flag_of(words[1]));
        } else if (verb == "WREG") {
            need(3);
            if (words[1] != "pc" && words[1] != "sp") {
                throw KorvError("unknown register " + words[1]);
            }
            _chip.write_core_register(words[1] == "pc" ? CoreRegister::pc : CoreRegister::sp,
                                      hex_word(words[2]));
        } else if (verb == "CHIP") {
            need(1);
            return "OK " + _chip.config().chip;
        } else {
            throw KorvError("unknown request " + verb);
        }
        return "OK";
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what();
    }
}

}  // namespace korvsim
