// The boot firmware of a chip whose flash holds a firmware with ISP support: the firmware's
// console, which restarts into the boot firmware's ISP mode on "ispboot if" and "reboot", the
// boot firmware's answer to the host's sync burst, and its ISP receiver, which serves the flash
// loader commands itself (with the boot ROM's boot information, memory and time-out frames).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "sim/reply.h"

namespace korvsim {

class SimChip;
class FlashLoader;

class Boot2Isp {
  public:
    explicit Boot2Isp(SimChip& chip);
    ~Boot2Isp();

    // Power-on: the console starts empty, the receiver is locked again.
    void restart();
    // Input while the firmware or the ISP handshake has the line (modes firmware and isp_wait).
    // Consumes what it takes; only an incomplete A0 frame stays in `input`.
    void take(Bytes& input);
    // Console text (a CR or LF at a frame boundary) reaching the receiver is consumed line by
    // line, as long as each line is text ended by CR or LF and does not start with a sync byte.
    // False while the last line is still incomplete.
    bool skip_text(Bytes& input);
    // One whole frame for the receiver (mode isp_receiver).
    Reply handle(const Bytes& frame);
    static std::string command_name(std::uint8_t id);

  private:
    void console(Bytes& input);
    void handshake(Bytes& input);
    void answer_sync();
    bool at_isp_speed() const;

    SimChip& _chip;
    std::unique_ptr<FlashLoader> _loader;
    std::string _line;
    bool _isp_requested = false;   // "ispboot if" came; the next "reboot" enters ISP mode
    bool _shakehand_done = false;  // shake-hand chips: waiting for A0 00 00 00
    std::int64_t _awake_us = 0;    // the reboot into ISP mode ends here
    // Without a sync burst (or, after the shake-hand, the A0 frame) by then the firmware runs
    // again.
    std::int64_t _window_end_us = 0;
    bool _unlocked = false;
};

}  // namespace korvsim
