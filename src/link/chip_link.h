// The chip link contract: the byte pipe to the chip that the boot ROM client and the flash loader
// driver use without knowing whether a serial port or a probe mailbox carries the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "link/link_status.h"

class ProbeLink;

// What `repeat_init` / `if_init` need. Serial links ignore `probe_sn`; a speed of 0 on the serial
// link means its ISP speed (2000000 baud). Probe speeds are in kHz.
struct LinkOpenParams {
    std::string device{};
    std::string probe_sn{};
    std::uint32_t speed = 0;
    std::string chip_type = "kr310";
    std::string chip_name = "kr310";
};

// Result of `read`: `complete` is true only when exactly the asked count came; `data` holds what
// came either way.
struct ReadResult {
    bool complete = false;
    Bytes data;
};

// Result of `deal_response`: on "OK" the response data (possibly empty); on failure whatever bytes
// the failing step received (empty when the acknowledgement itself was not "OK").
struct LinkResponse {
    LinkStatus status;
    Bytes data;
};

// Abstract base of the serial link and the probe links. One task uses a link at a time; the only
// exception is the ISP sync sender, which writes to the serial link while the handshake reads.
// Transfer failures come back as status values; a link never ends the program.
//
// Status texts: "OK" success, "PD" pending (passed up unchanged), "FL" + four lower-case hex digits
// + "(" + name + ")" for a chip error found in the chip status table.
class ChipLink {
  public:
    virtual ~ChipLink() = default;
    ChipLink(const ChipLink&) = delete;
    ChipLink& operator=(const ChipLink&) = delete;

    // Opens the link on first use; later calls on the serial link only change the speed.
    // Returns true when the link is open afterwards.
    virtual bool repeat_init(const LinkOpenParams& params) = 0;
    bool if_init(const LinkOpenParams& params) { return repeat_init(params); }

    // Writes a whole frame; does nothing when the link is not open. Throws KorvError when the
    // port or probe fails (the only transfer failure that is not a status value).
    virtual void write(const Bytes& frame) = 0;
    void if_write(const Bytes& frame) { write(frame); }

    // Reads n bytes, waiting at most the receive time-out.
    virtual ReadResult read(std::size_t n) = 0;
    ReadResult if_read(std::size_t n) { return read(n); }

    // Reads one acknowledgement. The flag is accepted for every link and ignored.
    virtual LinkStatus deal_ack(bool flag = false) = 0;
    LinkStatus if_deal_ack(bool flag = false) { return deal_ack(flag); }

    // Reads one response: acknowledgement, 16-bit little-endian length, data.
    virtual LinkResponse deal_response() = 0;
    LinkResponse if_deal_response() { return deal_response(); }

    // Receive time-out in seconds (fractions allowed).
    virtual void set_timeout(double seconds) = 0;
    void if_set_rx_timeout(double seconds) { set_timeout(seconds); }
    virtual double get_timeout() const = 0;

    // Serial link: discards every byte received so far. Probe links: nothing to do.
    virtual void clear_buf() = 0;
    void if_clear_buf() { clear_buf(); }
    // Before a command is sent again: drops what the chip sent for an earlier try, so that a late
    // answer is not read as the answer to the resend (and every later answer one behind). By
    // default what clear_buf drops; the serial link also lets in what is still on the line.
    virtual void discard_late_answer() { clear_buf(); }

    virtual void close() = 0;
    void if_close() { close(); }

    // Probe-only operations (halt, raw memory, PC/MSP, probe handshake); nullptr on the serial
    // link.
    virtual ProbeLink* as_probe() { return nullptr; }

    // ISP password as hexadecimal text; sent after a successful handshake. An empty text means
    // no password: the boot ROM would refuse an empty password frame.
    void set_password(const std::string& hex_text) {
        _password = hex_text.empty() ? std::nullopt : std::optional<std::string>(hex_text);
    }
    const std::optional<std::string>& password() const { return _password; }

    // Sends the password frame (0x24 0x00, 16-bit little-endian length, password bytes) and logs
    // the 2-byte acknowledgement as "Set pswd ack is ..." (on a byte stream with the 2 code bytes
    // of a refusal); the acknowledgement is not checked. Does nothing when no password is set.
    void send_password();

    const std::string& chip_type() const { return _chip_type; }
    const std::string& chip_name() const { return _chip_name; }

  protected:
    ChipLink() = default;

    // The chip type and name recorded at open.
    std::string _chip_type = "kr310";
    std::string _chip_name = "kr310";

  private:
    std::optional<std::string> _password;
};
