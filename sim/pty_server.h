// Serves a simulated chip on a pseudo-terminal: the host opens the symlink as a serial port.
// Resets the chip whenever the host closes the port (unless told to keep the flash loader
// running), puts the USB bridge in front of it when the chip is configured with one, tells it
// the line rate the host set, and can pace both directions at that rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <vector>
#include "core/clock.h"

#include "sim/poll_source.h"
#include "sim/sim_chip.h"
#include "sim/usb_bridge.h"

namespace korvsim {

struct ServeOptions {
    std::string link;          // symlink created to the pty's device path
    bool keep_loader = false;  // a closed port does not reset the chip
    bool baud_limit = false;   // pace bytes at 10 bit times each at the host's line rate
    std::string debug_socket;  // Unix socket of the debug port; empty: none
    int jtag_port = -1;        // TCP port of the JTAG port on 127.0.0.1 (0: any free); -1: none
};

class PtyServer {
  public:
    // Opens the pty and creates the symlink (replacing an existing symlink). Throws KorvError.
    PtyServer(SimChip& chip, Clock& clock, ServeOptions options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    const std::string& device() const { return _device; }
    // Runs until `stop` becomes true; serves the other sources (debug socket, JTAG port) too.
    void serve(const std::atomic<bool>& stop, const std::vector<PollSource*>& others = {});

  private:
    void make_raw();
    void track_opens();
    void send(const Bytes& out);
    void pace(std::int64_t& line_free_us, std::size_t bytes);

    SimChip& _chip;
    Clock& _clock;
    ServeOptions _options;
    std::optional<UsbBridge> _bridge;
    int _master = -1;
    int _watch = -1;      // inotify on the slave device: the host's opens and closes
    int _host_opens = 0;  // slave descriptors the host holds
    std::string _device;
    std::int64_t _in_free_us = 0;
    std::int64_t _out_free_us = 0;
};

// The line rate the slave side of the pty is set to, in baud (0 when unknown).
std::uint32_t pty_baud(int master_fd);

}  // namespace korvsim
