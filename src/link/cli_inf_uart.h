// The serial console: opens a port, resets the chip into normal start-up and copies every line
// the chip prints into the log, from a reader thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "link/serial_port.h"

class CliInfUart {
  public:
    // Makes the serial port objects the console opens; tests hand in a scripted port.
    using PortFactory = std::function<std::unique_ptr<SerialPort>()>;

    explicit CliInfUart(int speed = 115200);
    CliInfUart(int speed, PortFactory factory, Clock& clock);
    ~CliInfUart();
    CliInfUart(const CliInfUart&) = delete;
    CliInfUart& operator=(const CliInfUart&) = delete;

    // `port` may carry a " (...)" suffix; `speed` is a number or text holding one, empty to
    // keep the stored speed. False when the port is empty, already open or cannot be opened.
    bool open(const std::string& port, const std::string& speed = "");
    bool close();
    bool is_open() const;

    // "korvanti" for a Korvanti USB bridge, "general" otherwise.
    std::string mode() const;
    std::string last_line() const;

  private:
    void reset_chip();
    void reader_loop();
    void take_byte(std::uint8_t byte, std::string& line);

    int _speed;
    PortFactory _factory;
    Clock& _clock;
    std::string _mode = "general";
    std::string _port_name;
    std::unique_ptr<SerialPort> _port;
    std::thread _reader;
    std::atomic<bool> _running{false};
    std::atomic<bool> _open{false};
    mutable std::mutex _mutex;  // guards _last_line
    std::string _last_line;
};
