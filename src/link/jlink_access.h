// The J-Link access layer: the probe library calls the J-Link link needs, behind an interface
// so that the link's protocol is tested without a probe. Calls that the library refuses throw
// KorvError with the library's reason; they end the caller's operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

class JLinkAccess {
  public:
    virtual ~JLinkAccess() = default;

    // Opens the probe with this USB serial number, or the library's default probe.
    virtual void open(std::optional<std::uint32_t> serial) = 0;
    // 0 selects JTAG.
    virtual void select_interface(int tif) = 0;
    // Connects to the target core named `device` ("RISC-V") at `speed_khz`.
    virtual void connect(const std::string& device, std::uint32_t speed_khz) = 0;
    // `words` 32-bit accesses from `addr` (each word from 4 bytes, little-endian).
    virtual void write_u32(std::uint32_t addr, const std::vector<std::uint32_t>& words) = 0;
    // One 8-bit access per byte.
    virtual void write_u8(std::uint32_t addr, const Bytes& bytes) = 0;
    virtual std::vector<std::uint32_t> read_u32(std::uint32_t addr, std::size_t count) = 0;
    virtual Bytes read_u8(std::uint32_t addr, std::size_t count) = 0;
    virtual bool is_halted() = 0;
    // True when the core halted.
    virtual bool halt() = 0;
    // Resets the core after `delay_ms` and lets it run (no halt afterwards).
    virtual void reset(int delay_ms) = 0;
    // Drives the reset pin low (false) or high (true).
    virtual void set_reset_pin(bool high) = 0;
    // Register numbers of the probe: 15 PC, 13 SP.
    virtual void write_register(int reg, std::uint32_t value) = 0;
    virtual void go() = 0;
    virtual void close() = 0;
};
