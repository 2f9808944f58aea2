// The simulated boot ROM: answers the boot ROM command frames (boot information, password,
// RAM image load, memory access) and starts the flash loader once an image passed its checks.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "sim/boot_image.h"
#include "sim/reply.h"

namespace korvsim {

class SimChip;

// The answer to the password frame: "OK" when it matches the configured password (or none is
// configured), FL0303 otherwise.
Reply password_reply(const Bytes& expected, const Bytes& given);

class BootRom {
  public:
    explicit BootRom(SimChip& chip) : _chip(chip), _image(chip) {}

    // A whole frame: id, a byte the boot ROM ignores, 16-bit length, payload.
    Reply handle(const Bytes& frame);
    static std::string command_name(std::uint8_t id);
    // The 24 bytes of the boot information.
    Bytes boot_info() const;
    void reset();

  private:
    Reply memory_write(const Bytes& payload);
    Reply memory_read(const Bytes& payload);
    Reply password(const Bytes& payload);

    SimChip& _chip;
    BootImage _image;
    bool _unlocked = false;
};

}  // namespace korvsim
