// A minimal raw serial port for the end-to-end tests: opens korvsim's pty with termios the way a
// host tool opens a serial line, and exchanges frames with time-outs.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"

class RawSerial {
  public:
    // Throws std::runtime_error when the port cannot be opened.
    RawSerial(const std::string& path, unsigned baud = 115200);
    ~RawSerial();
    RawSerial(const RawSerial&) = delete;
    RawSerial& operator=(const RawSerial&) = delete;

    void write(const Bytes& data);
    // Up to `count` bytes, stopping when nothing more arrives within `timeout_ms`.
    Bytes read(std::size_t count, int timeout_ms = 2000);
    // A whole answer: "OK"/"PD", "FL"+code, or with `response` "OK"+length+data.
    Bytes answer(bool response, int timeout_ms = 2000);
    Bytes transact(const Bytes& frame, bool response) {
        write(frame);
        return answer(response);
    }
    void close();

  private:
    int _fd = -1;
};

// Loader commands answered with data.
bool loader_response(std::uint8_t id);
