// The serial chip link: frames as a byte stream, reset on RTS, boot pin on DTR, and the in-band
// commands of the Korvanti USB bridge for boards that carry one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "link/chip_link.h"
#include "link/serial_port.h"

// The system name of this build, as the platform-dependent rules take it: "Linux", "Darwin",
// "Windows" or "Other".
std::string host_system_name();

// True when `device` (compared upper-cased, without any " (..." suffix) is a Korvanti USB bridge
// in `ports`: its hardware ID contains "PID=FFFF" or "PID=7A3D:B210". On Windows ports whose
// description contains "Virtual" are skipped; on systems other than Windows, Linux and Darwin the
// answer is always false.
bool is_korvanti_bridge(const std::vector<SerialPortInfo>& ports, const std::string& device,
                        const std::string& system);

// The device text as the link records it: cut at the first " (" (so "COM3 (PROG)" opens "COM3").
std::string bare_device_name(const std::string& device);

// Borrows the port and the clock; both must outlive the link. Every wait goes through the clock.
// `system` is the name the platform rules take ("Windows", "Darwin", "Linux").
// One reader and one writer may use the link at the same time (the ISP sync sender writes while
// the handshake reads); no lock is taken.
class KRSerialUart : public ChipLink {
  public:
    static constexpr std::uint32_t kDefaultSpeed = 115200;
    static constexpr std::uint32_t kIspSpeed = 2000000;
    static constexpr double kDefaultTimeout = 2.0;

    KRSerialUart(SerialPort& port, Clock& clock, std::string system = host_system_name());

    // First call (or first after `close`): opens the port, 3 attempts 1 s apart. Later calls only
    // change the speed. Speed 0 means the ISP speed.
    bool repeat_init(const LinkOpenParams& params) override;
    void write(const Bytes& frame) override;
    // n bytes within one receive time-out for all of them, however they are split on the line.
    ReadResult read(std::size_t n = 1) override;
    LinkStatus deal_ack(bool flag = false) override;
    LinkResponse deal_response() override;
    void set_timeout(double seconds) override { _timeout_s = seconds; }
    double get_timeout() const override { return _timeout_s; }
    void clear_buf() override;
    // Reads and drops input until the line has been quiet for 20 ms (at most one time-out long),
    // then discards what is left.
    void discard_late_answer() override;
    void close() override;

    // The bytes already waiting, or at most one byte after waiting up to the time-out.
    Bytes raw_read();
    void set_dtr(int level);
    void set_rts(int level);
    std::optional<std::uint32_t> get_baudrate() const;
    void set_baudrate(std::uint32_t baud);

    // True when the open device is a Korvanti USB bridge.
    bool _is_korvanti_chip();
    // Sends the bridge's RESET command; the bridge then runs boot pin and reset itself.
    void kr_usb_serial_write(int cutoff_time, bool reset_revert);
    // Resets the chip into normal start-up (after a run).
    void reset();

    bool is_open() const { return _port.is_open(); }
    const std::string& device() const { return _device; }
    std::uint32_t speed() const { return _speed; }

  private:
    void open_port(const std::string& name);
    void write_bridge_commands();
    void toggle_reset_lines();
    std::int64_t timeout_ms() const;

    SerialPort& _port;
    Clock& _clock;
    std::string _system;
    std::string _device = "COM1";
    std::uint32_t _speed = kDefaultSpeed;
    double _timeout_s = kDefaultTimeout;
};
