// The serial port seam: what the serial link needs from the operating system, so that tests can
// run the link over a scripted port and korvsim over a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

// One entry of the system's serial port list.
struct SerialPortInfo {
    std::string name;         // as the system opens it, e.g. "/dev/ttyUSB0" or "COM3"
    std::string description;  // product text, e.g. "CP2102 USB to UART Bridge Controller"
    std::string hwid;         // e.g. "USB VID:PID=10C4:EA60 SER=0001"; "n/a" for non-USB ports

    bool operator==(const SerialPortInfo&) const = default;
};

// A port is opened 8N1 without flow control, with DTR and RTS asserted. Errors of the system
// (open, write, speed change) throw KorvError with the system's text. Not thread-safe beyond one
// reader and one writer at the same time. Time-outs are in milliseconds.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual void open(const std::string& name, std::uint32_t baud) = 0;
    virtual bool is_open() const = 0;
    virtual void close() = 0;

    // Waits until `max` bytes came or `timeout_ms` ran out since the call, and returns exactly
    // the bytes that came (possibly none). A time-out of 0 returns what is already waiting.
    virtual Bytes read(std::size_t max, std::int64_t timeout_ms) = 0;
    // Writes all bytes, blocking without time-out.
    virtual void write(const Bytes& data) = 0;
    // Drops every byte received and not yet read.
    virtual void discard_input() = 0;

    // Modem lines: true asserts the line. A port without modem lines ignores the call.
    virtual void set_dtr(bool level) = 0;
    virtual void set_rts(bool level) = 0;

    virtual void set_baud(std::uint32_t baud) = 0;
    virtual std::uint32_t baud() const = 0;

    // The system's serial ports with description and hardware ID.
    virtual std::vector<SerialPortInfo> list_ports() = 0;
};
