// The byte pipe under the OpenOCD console: a TCP connection to a port on the local machine.
// Behind an interface so that the console's telnet handling and the OpenOCD link's command
// sequences are tested with recorded console bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ConsoleTransport {
  public:
    virtual ~ConsoleTransport() = default;

    // One attempt to connect to 127.0.0.1:`port`; false when nothing listens there (yet).
    virtual bool connect(std::uint16_t port) = 0;
    virtual bool connected() const = 0;
    // Sends every byte. Throws KorvError when the connection is gone.
    virtual void send(std::string_view bytes) = 0;
    // Waits at most `timeout_ms` for bytes and returns what is there; empty after a quiet
    // time-out. Throws KorvError when the peer has closed the connection.
    virtual std::string receive(int timeout_ms) = 0;
    virtual void close() = 0;
};

// The TCP transport.
std::unique_ptr<ConsoleTransport> make_tcp_console_transport();
