// Telnet handling of the OpenOCD console through libtelnet.
#include "link/telnet_console.h"

#include <libtelnet.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/korv_error.h"

namespace {

// The console echoes and suppresses go-ahead; every other option is refused.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetConsole::TelnetConsole(std::unique_ptr<ConsoleTransport> transport, Clock& clock)
    : _transport(std::move(transport)), _clock(clock) {}

TelnetConsole::~TelnetConsole() {
    close();
}

bool TelnetConsole::connect(std::uint16_t port) {
    close();
    if (!_transport->connect(port)) {
        return false;
    }
    _telnet = telnet_init(kTelopts, &TelnetConsole::on_event, 0, this);
    if (_telnet == nullptr) {
        _transport->close();
        throw KorvError("Error: out of memory for the OpenOCD console");
    }
    return true;
}

void TelnetConsole::close() {
    _transport->close();
    if (_telnet != nullptr) {
        telnet_free(_telnet);
        _telnet = nullptr;
    }
    _text.clear();
}

void TelnetConsole::send_line(std::string_view line) {
    if (_telnet == nullptr) {
        throw KorvError("Error: the OpenOCD console is not connected");
    }
    std::string text(line);
    text += '\n';
    telnet_send(_telnet, text.data(), text.size());  // sends through on_event
    throw_pending_error();
}

// Exceptions must not cross libtelnet's C frames: the event handler keeps the message and the
// caller throws once libtelnet has returned.
void TelnetConsole::throw_pending_error() {
    if (!_error.empty()) {
        throw KorvError(std::exchange(_error, {}));
    }
}

std::string TelnetConsole::read_until(std::string_view marker, int timeout_ms) {
    const std::int64_t deadline = _clock.now_ms() + timeout_ms;
    std::size_t found;
    while ((found = _text.find(marker)) == std::string::npos) {
        const std::int64_t left = deadline - _clock.now_ms();
        if (left <= 0) {
            return std::exchange(_text, {});
        }
        take(static_cast<int>(left));
    }
    std::string text = _text.substr(0, found + marker.size());
    _text.erase(0, found + marker.size());
    return text;
}

void TelnetConsole::discard_arrived() {
    while (take(0)) {
    }
    _text.clear();
}

void TelnetConsole::close_when_peer_closes(int timeout_ms) {
    const std::int64_t deadline = _clock.now_ms() + timeout_ms;
    try {
        for (std::int64_t left; (left = deadline - _clock.now_ms()) > 0;) {
            take(static_cast<int>(left));
        }
    } catch (const KorvError&) {
        // The peer closed the connection: what was sent has been read.
    }
    close();
}

bool TelnetConsole::take(int timeout_ms) {
    if (_telnet == nullptr) {
        throw KorvError("Error: the OpenOCD console is not connected");
    }
    const std::string bytes = _transport->receive(timeout_ms);
    if (bytes.empty()) {
        return false;
    }
    telnet_recv(_telnet, bytes.data(), bytes.size());
    throw_pending_error();
    return true;
}

void TelnetConsole::on_event(telnet_t* /*telnet*/, telnet_event_t* event, void* self) {
    auto& console = *static_cast<TelnetConsole*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            // A carriage return travels as CR NUL; the NUL is not text.
            std::copy_if(event->data.buffer, event->data.buffer + event->data.size,
                         std::back_inserter(console._text), [](char c) { return c != '\0'; });
            break;
        case TELNET_EV_SEND:
            try {
                console._transport->send(std::string_view(event->data.buffer, event->data.size));
            } catch (const std::exception& e) {
                console._error = e.what();
            }
            break;
        case TELNET_EV_ERROR:
            console._error = std::string("Error: OpenOCD console: ") + event->error.msg;
            break;
        default:
            break;  // negotiation is answered by libtelnet from kTelopts
    }
}
