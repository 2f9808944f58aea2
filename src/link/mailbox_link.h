// The RAM mailbox protocol that every probe link speaks with the running flash loader: a frame
// goes into the data area and the hand-shake word HRDY after it; the loader puts its reply block
// into the data area and SACK into the hand-shake word. The probe links differ only in how they
// reach memory (if_raw_write / if_raw_read) and where the chip's mailbox lies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chipsupport/chip_support_module.h"
#include "core/clock.h"
#include "link/chip_link.h"
#include "link/probe_link.h"

// Hand-shake and data address of the open chip's mailbox.
struct MailboxPlaces {
    std::uint32_t handshake = 0x20000000;
    std::uint32_t data = 0x20000004;
};

// An address of the probe settings: hexadecimal text without prefix ("4201BFF0").
std::uint32_t probe_address(std::string_view text);

inline constexpr std::uint32_t kMailboxHrdy = 0x59445248;  // memory bytes 48 52 44 59
inline constexpr std::uint32_t kMailboxSack = 0x4B434153;  // memory bytes 53 41 43 4B

// Base of the probe links. The clock paces the 1 ms polling and measures the receive time-out
// (10 s until set); it must outlive the link.
class MailboxLink : public ChipLink, public ProbeLink {
  public:
    // Mailbox write: the frame at the data address, then HRDY at the hand-shake address.
    void write(const Bytes& frame) override;
    // Mailbox read: polls the hand-shake word every 1 ms for SACK, at most the receive
    // time-out; then n bytes from the data address. (0, "waiting response time out") when the
    // reply never came.
    ReadResult read(std::size_t n) override;
    LinkStatus deal_ack(bool flag = false) override;
    LinkResponse deal_response() override;
    void set_timeout(double seconds) override;
    double get_timeout() const override;
    void clear_buf() override {}
    ProbeLink* as_probe() override { return this; }

    LinkStatus if_shakehand(const ProbeShakehandSettings& settings = {}) override;

  protected:
    explicit MailboxLink(Clock& clock) : _clock(clock) {}

    // Where the mailbox of the open chip lies.
    MailboxPlaces mailbox() const { return _places; }
    // Records what an opening link takes from the chip's probe settings and the open request:
    // mailbox places, run address, probe speed, chip type and name.
    void take_probe_settings(const LinkOpenParams& params, const chipsupport::ProbeLoadCfg& cfg);
    // Bytes of the reply block read to find the response length; the length is bytes 2 and 3.
    virtual std::size_t reply_header_len() const { return 4; }
    // Bytes read from the hand-shake address on each poll; the flag is the first 4.
    virtual std::size_t handshake_poll_len() const { return 4; }

    Clock& _clock;
    MailboxPlaces _places{0x20000000, 0x20000004};
    std::string _run_addr = "22010000";  // hexadecimal text, as the probe settings hold it
    std::uint32_t _speed = 5000;         // kHz

  private:
    std::int64_t _rx_timeout_ms = 10000;
};
