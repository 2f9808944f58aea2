// A scripted serial port for unit tests: answers writes from a script, serves queued input, and
// records every write, line change, speed change and input discard with its clock time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "link/serial_port.h"

// A FakeClock that may be read from a second thread (the ISP sync sender writes while the
// handshake sleeps).
class LockedFakeClock : public Clock {
  public:
    std::int64_t now_us() override;
    void sleep_us(std::int64_t us) override;

  private:
    std::mutex _mutex;
    std::int64_t _now_us = 0;
};

// Reads that find fewer bytes than asked take the whole time-out on the clock, as a real port
// would. Safe for one reader and one writer thread.
class FakeSerialPort : public SerialPort {
  public:
    struct Event {
        std::int64_t at_us;
        std::string what;        // "open", "close", "write", "DTR", "RTS", "baud", "discard"
        Bytes data;              // written bytes
        std::int64_t value = 0;  // line level or baud rate
    };
    // Given the bytes of one write, returns the bytes the chip sends back (may be none).
    using Responder = std::function<Bytes(const Bytes& written)>;

    explicit FakeSerialPort(Clock& clock) : _clock(clock) {}

    void open(const std::string& name, std::uint32_t baud) override;
    bool is_open() const override;
    void close() override;
    Bytes read(std::size_t max, std::int64_t timeout_ms) override;
    void write(const Bytes& data) override;
    void discard_input() override;
    void set_dtr(bool level) override;
    void set_rts(bool level) override;
    void set_baud(std::uint32_t baud) override;
    std::uint32_t baud() const override;
    std::vector<SerialPortInfo> list_ports() override;

    // Script: replies queued here answer the following writes, one reply per write, in order;
    // once they run out the responder (if any) answers.
    void reply_next_write(Bytes reply);
    void set_responder(Responder responder);
    // Bytes that are waiting at once, before any write.
    void push_input(const Bytes& data);
    // The next `count` opens fail.
    void fail_opens(int count);
    void set_ports(std::vector<SerialPortInfo> ports);

    std::vector<Event> events() const;
    // Every written byte in order.
    Bytes written() const;
    std::vector<Bytes> writes() const;
    std::string opened_name() const;
    int open_calls() const;
    // Modem line changes and writes as "<ms> RTS 1", "<ms> DTR 0", "<ms> write <n>", with times
    // in milliseconds since the first event at or after `from_us`.
    std::vector<std::string> line_trace(std::int64_t from_us = 0) const;

  private:
    void record(std::string what, Bytes data = {}, std::int64_t value = 0);

    Clock& _clock;
    mutable std::mutex _mutex;
    bool _open = false;
    std::uint32_t _baud = 0;
    std::string _name;
    int _open_calls = 0;
    int _failing_opens = 0;
    std::deque<std::uint8_t> _input;
    std::deque<Bytes> _replies;
    Responder _responder;
    std::vector<SerialPortInfo> _ports;
    std::vector<Event> _events;
};
