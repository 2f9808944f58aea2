// korvsim's JTAG port: a TCP server on 127.0.0.1 speaking the remote_bitbang protocol, one
// character per pin change, to the chip's TAP and debug module. One debugger at a time; a
// second connection is closed at once.
//
// Characters: '0'-'7' set TCK (bit 2), TMS (bit 1) and TDI (bit 0), and a rising TCK clocks
// the TAP; 'R' answers the TDO level as '0' or '1'; 'r'-'u' set TRST and SRST ('r' none, 's'
// SRST, 't' TRST, 'u' both); 'B' and 'b' (the blink LED) are ignored; 'Q' ends the connection.
// When the debugger goes, the debug module forgets its session and a halted core runs again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/debug_module.h"
#include "sim/jtag_tap.h"
#include "sim/poll_source.h"
#include "sim/sim_chip.h"

namespace korvsim {

class JtagServer : public PollSource {
  public:
    // Listens on 127.0.0.1:`port`; port 0 takes a free one (see port()). Throws KorvError.
    JtagServer(SimChip& chip, std::uint16_t port);
    ~JtagServer() override;
    JtagServer(const JtagServer&) = delete;
    JtagServer& operator=(const JtagServer&) = delete;

    // The port it listens on.
    std::uint16_t port() const { return _port; }

    void add_poll_fds(std::vector<pollfd>& fds) const override;
    void serve_ready() override;

    // The answer to a run of protocol characters; public for tests.
    std::string feed(const std::string& in);

  private:
    void accept_client();
    bool serve_client();
    void drop_client();

    SimChip& _chip;
    DebugModule _dm;
    JtagTap _tap;
    int _listen = -1;
    int _client = -1;
    std::uint16_t _port = 0;
    bool _tck = false;
    bool _srst = false;
    bool _quit = false;
};

// The IDCODE of a chip type's TAP.
std::uint32_t jtag_idcode(const std::string& chip);

}  // namespace korvsim
