// The maker's USB bridge in front of the simulated chip: it takes its in-band commands out of
// the host's byte stream and drives the chip's reset and boot pins by them; every other byte
// goes on to the chip's UART.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/clock.h"
#include "sim/sim_chip.h"

namespace korvsim {

class UsbBridge {
  public:
    UsbBridge(SimChip& chip, Clock& clock) : _chip(chip), _clock(clock) {}

    // Bytes from the host; returns the chip's answer bytes due now. The start of a command at
    // the end of `in` is held back until the rest comes, or passed on after a short quiet.
    Bytes feed(const Bytes& in);
    // When held-back bytes are due to go on to the chip.
    std::optional<std::int64_t> next_due_us() const;

  private:
    // Length of the command at the start of `_held` (0: none; -1: incomplete so far).
    long command_length() const;
    void act(const Bytes& command);

    SimChip& _chip;
    Clock& _clock;
    Bytes _held;
    std::int64_t _held_since_us = 0;
};

}  // namespace korvsim
