// Client side of korvsim's debug socket, shared by the probe stand-in libraries and the
// J-Link Commander stand-in. Self-contained (no Loom library), so that it can live inside a
// shared object loaded into any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvsim_client {

using Bytes = std::vector<std::uint8_t>;

class DebugClient {
  public:
    DebugClient() = default;
    ~DebugClient();
    DebugClient(const DebugClient&) = delete;
    DebugClient& operator=(const DebugClient&) = delete;

    // Connects to the socket named by KORVSIM_DEBUG_SOCKET. False (with `error()` set) when
    // the variable is unset or nothing listens there.
    bool connect_from_env();
    bool connected() const { return _fd >= 0; }
    void disconnect();

    // Sends one request line; the answer's text after "OK" (possibly empty), or nothing on an
    // "ERR" answer or a lost connection (`error()` says which).
    std::optional<std::string> request(const std::string& line);
    const std::string& error() const { return _error; }

    // Sized accesses: `width` is 8, 16 or 32; the simulated bus refuses misaligned ones.
    bool write(int width, std::uint32_t addr, const Bytes& data);
    std::optional<Bytes> read(int width, std::uint32_t addr, std::size_t count);
    // Any address and length: bytes up to the next word boundary, words, then the tail bytes,
    // as a probe driver splits a block transfer.
    bool write_block(std::uint32_t addr, const Bytes& data);
    std::optional<Bytes> read_block(std::uint32_t addr, std::size_t count);

  private:
    int _fd = -1;
    std::string _error;
    std::string _buffer;
};

std::string to_hex(const Bytes& data);
std::optional<Bytes> from_hex(const std::string& text);

}  // namespace korvsim_client
