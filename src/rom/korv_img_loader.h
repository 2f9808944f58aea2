// The host side of the chip's boot ROM protocol: handshake, boot information, and loading and
// starting a RAM image (the flash loader or a user image) over the serial link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "core/clock.h"
#include "link/kr_serial_uart.h"
#include "link/link_status.h"
#include "link/serial_port.h"

// Progress of a RAM image load: (bytes sent, total bytes of the segment, tag
// "img_load_main_process"). Called on the caller's thread after every data chunk.
using ImgLoadProgress =
    std::function<void(std::uint64_t current, std::uint64_t total, const std::string& tag)>;

// How a handshake brings the chip into its boot ROM. Times in milliseconds unless noted.
struct HandshakeSettings {
    bool do_reset = false;       // pulse reset (RTS) before synchronising
    int reset_hold_time = 100;   // pulse length; above 1000 the thousands are the cycle count
    int shake_hand_delay = 100;  // pause after each pulse; 0 or less means 5 ms
    bool reset_revert = true;    // true: RTS released is the active level of a pulse
    int cutoff_time = 0;         // boot-pin (DTR) cut-off time; above 1000 the polarity is reversed
    int shake_hand_retry = 2;    // number of passes
    bool isp_mode_sign = false;  // ISP mode, only when isp_timeout is above 0
    double isp_timeout = 0;      // seconds
    // The handshake targets the boot ROM (drives a USB bridge). On by default, as image load and
    // boot information take it; the re-synchronisation with a running flash loader turns it off.
    bool boot_load = true;
};

// Everything the constructor takes. The speeds and handshake settings are kept for the caller's
// convenience only; every handshake operation takes its own.
struct ImgLoaderParams {
    std::string device{};
    std::uint32_t speed = 115200;
    std::uint32_t boot_speed = 500000;
    std::string interface = "uart";
    std::string chip_type = "kr310";
    std::string chip_name = "kr310";
    std::string img_path{};  // RAM image to load; relative paths are taken from the program folder
    ImgLoadProgress progress{};
    HandshakeSettings handshake{};
    std::string aes_key{};             // hex text
    std::string aes_iv{};              // hex text
    std::string public_key_file{};     // PEM
    std::string private_key_file{};    // PEM
    std::optional<std::string> pwd{};  // ISP password as hex text
};

// Named options of `img_load_process` / `img_load_main_process`.
struct ImgLoadOptions {
    bool handshake = true;         // false when the chip already answered without one
    std::string privatekey_str{};  // Base64 body of a PEM EC private key, without marker lines
    std::string publickey_str{};   // Base64 body of a PEM public key, without marker lines
    bool post_proc = false;        // RAM download of a user image: pre-made secure file naming
};

struct ImgLoadResult {
    bool success = false;
    std::optional<std::string> bootinfo{};  // lower-case hex text of the boot information
    std::string result{};                   // "handshake fail", "error_shakehand", a chip status...
};

// Lives for one run or one chip detection. Borrows the port and the clock (both must outlive
// it) and owns the serial link built on them (only for the interface "uart"). Used from one
// thread; ISP mode runs a sync sender thread of its own for the length of one handshake.
class KorvImgLoader {
  public:
    KorvImgLoader(ImgLoaderParams params, SerialPort& port, Clock& clock);
    ~KorvImgLoader();
    KorvImgLoader(const KorvImgLoader&) = delete;
    KorvImgLoader& operator=(const KorvImgLoader&) = delete;

    // Installs the image reader as data provider of the commands that take data from the image.
    void boot_install_cmds_callback();
    // Sends one command of the boot ROM command table; data_len 0 means the table's length.
    // With a baudrate the port switches to it first (and back when the command fails).
    LinkResponse boot_process_one_section(const std::string& section, std::size_t data_len,
                                          std::optional<std::uint32_t> baudrate = {});
    LinkResponse boot_process_one_cmd(const std::string& section, std::uint8_t cmd_id,
                                      std::size_t length,
                                      std::optional<std::uint32_t> baudrate = {});
    // n bytes of 0x55, never more than 512.
    static Bytes get_sync_bytes(std::size_t n);
    // The ISP sync sender: writes sync bursts until the stop flag is set.
    void send_sync_command(std::uint32_t speed);
    void set_isp_baudrate(std::uint32_t baud);

    // Brings the chip into the boot ROM and synchronises; "OK" or "FL".
    LinkStatus toggle_boot_or_handshake(int run_sign,
                                        const HandshakeSettings& settings = {.boot_load = false});
    // Opens or re-speeds the link, then hand-shakes; "OK" or "handshake fail" (tool code 0050).
    std::string img_load_handshake(std::uint32_t sh_baudrate, std::uint32_t wk_baudrate,
                                   const HandshakeSettings& settings);
    // Handshake and "get_boot_info" at boot_baudrate; (true, hex text) or (false, ""). The port
    // stays at boot_baudrate after a successful query. Callers reading boot information pass
    // settings with boot_load true (a USB bridge is then driven by its own command).
    std::pair<bool, std::string> img_get_bootinfo(std::uint32_t sh_baudrate,
                                                  std::uint32_t wk_baudrate,
                                                  const HandshakeSettings& settings,
                                                  std::uint32_t boot_baudrate = 500000);
    // Handshake (optional), load the image, start it.
    ImgLoadResult img_load_process(std::uint32_t sh_baudrate, std::uint32_t wk_baudrate,
                                   const HandshakeSettings& settings,
                                   const ImgLoadOptions& options = {});
    // Loads one image up to and including "check_image".
    std::pair<LinkStatus, std::optional<std::string>> img_load_main_process(
        const std::string& img_path, const ImgLoadOptions& options = {});
    // The image reader: `n` bytes of the open image for the command `section`.
    Bytes boot_process_load_cmd(const std::string& section, std::size_t n);

    // The serial link, absent for interfaces other than "uart". The flash loader driver borrows it.
    KRSerialUart* serial_link() { return _link.get(); }
    // Replaced by the detected values when boot information is read; empty when not recognised.
    const std::string& chip_type() const { return _chip_type; }
    const std::string& chip_name() const { return _chip_name; }
    const std::string& chip_version() const { return _chip_version; }
    const std::string& img_path() const { return _params.img_path; }

  private:
    struct Detail;

    KRSerialUart& link();  // throws KorvError for interfaces without a serial link
    std::optional<LinkStatus> isp_phase(std::uint32_t hs_speed, double caller_timeout,
                                        HandshakeSettings& settings);
    LinkStatus isp_wait_ready(double caller_timeout, double isp_timeout_s);
    void stop_sync_sender();
    void boot_pin_phase(HandshakeSettings& settings, bool bridge);
    void reset_phase(HandshakeSettings& settings);
    LinkStatus sync_passes(std::uint32_t hs_speed, double caller_timeout,
                           HandshakeSettings& settings);
    std::optional<std::string> choose_image_file(const std::string& img_path, int sign, int encrypt,
                                                 const ImgLoadOptions& options);
    LinkStatus send_image(int sign, int encrypt, bool sha384);
    LinkStatus send_segments(bool encrypted);
    Bytes read_image(std::size_t n);

    ImgLoaderParams _params;
    Clock& _clock;
    std::unique_ptr<KRSerialUart> _link;
    std::string _chip_type{};
    std::string _chip_name{};
    std::string _chip_version = "a0";
    std::uint32_t _isp_speed = KRSerialUart::kIspSpeed;
    std::unique_ptr<Detail> _d;  // open image, segment count, installed providers, sync sender
};
