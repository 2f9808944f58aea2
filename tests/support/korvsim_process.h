// Test fixture that runs the built korvsim program on a pseudo-terminal for one test: starts it
// with the given options, waits for its READY line, and stops it again in the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class KorvsimProcess {
  public:
    // Starts LOOM_BUILD_DIR/bin/korvsim in a fresh temporary directory with `args` plus
    // --link <dir>/tty, --debug-socket <dir>/debug.sock and, unless `args` name one,
    // --flash-file <dir>/flash.bin.
    // Throws std::runtime_error when the program cannot be started or never says READY
    // (within `ready_timeout_ms`).
    explicit KorvsimProcess(const std::vector<std::string>& args = {},
                            int ready_timeout_ms = 10000);
    ~KorvsimProcess();
    KorvsimProcess(const KorvsimProcess&) = delete;
    KorvsimProcess& operator=(const KorvsimProcess&) = delete;

    // Path of the pty symlink to open as a serial port.
    const std::string& port() const { return _port; }
    // The Unix socket of the chip's debug port (what the probe stand-ins reach through
    // KORVSIM_DEBUG_SOCKET).
    std::string debug_socket() const { return _dir + "/debug.sock"; }
    // The flash backing file (the one given in `args`, else <dir>/flash.bin).
    const std::string& flash_file() const { return _flash_file; }
    // The temporary directory holding the link, the flash file and anything a test puts there.
    const std::string& dir() const { return _dir; }
    pid_t pid() const { return _pid; }
    // The TCP port of the JTAG port (started with "--jtag-port 0" in `args`); -1 without one.
    int jtag_port() const { return _jtag_port; }

    // True while the program runs.
    bool running();
    // Sends SIGTERM and waits for the program; returns its exit status (or -1).
    int stop();

  private:
    std::string _dir;
    std::string _port;
    std::string _flash_file;
    pid_t _pid = -1;
    int _stdout_fd = -1;
    int _jtag_port = -1;
};
