// The OpenOCD command console as a telnet client: option negotiation answered and removed,
// NUL bytes after carriage returns dropped, command lines sent as text ending in a line feed.
// The text read keeps the console's own line ends, prompts and the echo of every command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "link/console_transport.h"

struct telnet_t;
union telnet_event_t;

class TelnetConsole {
  public:
    // The clock measures read time-outs and must outlive the console.
    TelnetConsole(std::unique_ptr<ConsoleTransport> transport, Clock& clock);
    ~TelnetConsole();
    TelnetConsole(const TelnetConsole&) = delete;
    TelnetConsole& operator=(const TelnetConsole&) = delete;

    // One connection attempt to 127.0.0.1:`port`; false when nothing listens there (yet).
    bool connect(std::uint16_t port);
    bool connected() const { return _transport->connected(); }
    void close();

    // Sends `line` and a line feed. Throws KorvError when the console is not connected.
    void send_line(std::string_view line);
    // Reads until `marker` has arrived or `timeout_ms` passed; returns the text since the last
    // read up to the end of the marker (all of it after a time-out). Text after the marker
    // stays for the next read. Throws KorvError when the console closes.
    std::string read_until(std::string_view marker, int timeout_ms);
    // Drops all text that has arrived so far, without waiting for more.
    void discard_arrived();
    // Drops what comes until the peer closes the connection or `timeout_ms` passed, then
    // closes. Closing with text unread would reset the connection and could cost the peer
    // the lines it has not read yet.
    void close_when_peer_closes(int timeout_ms);

  private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    // Receives for at most `timeout_ms`; false when nothing came.
    bool take(int timeout_ms);
    void throw_pending_error();

    std::unique_ptr<ConsoleTransport> _transport;
    Clock& _clock;
    telnet_t* _telnet = nullptr;
    std::string _text;   // decoded text not yet read
    std::string _error;  // set by the event handler, thrown once libtelnet returned
};
