// The real serial port on Linux: POSIX termios, poll-based reads, modem lines through ioctl.
#pragma once

#include <cstdint>
#include <string>

#include "link/serial_latency.h"
#include "link/serial_port.h"

// Works on USB-serial converters and on pseudo-terminals (korvsim). Speeds the termios table
// lacks (e.g. 3000000 on some systems, 2000000, or any odd rate) are set through termios2. A
// pseudo-terminal answers the modem-line ioctls with ENOTTY; that port simply has no modem lines.
// The port is held exclusively while it is open: a second open of it fails with DeviceBusy.
// A USB-serial adapter runs with low latency while it is open (SerialLatency, under `sysfs`).
class PosixSerialPort : public SerialPort {
  public:
    explicit PosixSerialPort(std::filesystem::path sysfs = "/sys") : _latency(std::move(sysfs)) {}
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    void open(const std::string& name, std::uint32_t baud) override;
    bool is_open() const override { return _fd >= 0; }
    void close() override;
    Bytes read(std::size_t max, std::int64_t timeout_ms) override;
    void write(const Bytes& data) override;
    void discard_input() override;
    void set_dtr(bool level) override;
    void set_rts(bool level) override;
    void set_baud(std::uint32_t baud) override;
    std::uint32_t baud() const override { return _baud; }
    std::vector<SerialPortInfo> list_ports() override;

  private:
    // TIOCEXCL and flock on the new descriptor; throws DeviceBusy when another run has the port.
    void hold_exclusively();
    void set_modem_line(int line, bool level);
    void require_open(const char* what) const;

    SerialLatency _latency;
    int _fd = -1;
    bool _exclusive = false;  // TIOCEXCL set by this run, cleared again when it closes
    std::uint32_t _baud = 0;
    std::string _name;
};
