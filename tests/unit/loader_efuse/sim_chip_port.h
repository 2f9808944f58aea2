// A serial port whose other end is an in-process simulated chip on a fake clock, so that the
// loader driver's efuse and OTP operations run over the real serial link code in test time.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "link/serial_port.h"
#include "sim/sim_chip.h"

class SimChipPort : public SerialPort {
  public:
    SimChipPort(korvsim::SimChip& chip, FakeClock& clock) : _chip(chip), _clock(clock) {}

    void open(const std::string&, std::uint32_t baud) override;
    bool is_open() const override { return _open; }
    void close() override { _open = false; }
    Bytes read(std::size_t max, std::int64_t timeout_ms) override;
    void write(const Bytes& data) override;
    void discard_input() override { _pending.clear(); }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_baud(std::uint32_t baud) override { _baud = baud; }
    std::uint32_t baud() const override { return _baud; }
    std::vector<SerialPortInfo> list_ports() override { return {}; }

    // Every frame the host wrote, in order.
    const std::vector<Bytes>& writes() const { return _writes; }

  private:
    korvsim::SimChip& _chip;
    FakeClock& _clock;
    bool _open = false;
    std::uint32_t _baud = 0;
    Bytes _pending;
    std::vector<Bytes> _writes;
};
