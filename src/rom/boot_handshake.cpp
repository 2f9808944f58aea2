// The boot ROM handshake: boot-pin and reset line sequences, the USB bridge's reset command, the
// 0x55 sync bursts, and the password that follows a successful synchronisation.
#include <exception>
#include <string>

#include "core/korv_utils.h"
#include "core/run_stop.h"
#include "rom/boot_commands.h"
#include "rom/korv_img_loader.h"
#include "rom/korv_img_loader_detail.h"

namespace {

// Used only while waiting for the sync reply; the exits of sync_passes() put the caller's timeout
// back.
constexpr double kSyncReadTimeout = 0.1;
constexpr std::size_t kSyncReplyMax = 1000;
constexpr int kRetrySleepMs = 3000;

// Looks for "OK" anywhere in the reply, so stray bytes around it do not matter.
bool has_ok(const Bytes& data) {
    return std::string(data.begin(), data.end()).find("OK") != std::string::npos;
}

}  // namespace

// A bridge only replaces the cut-off sequence; the default DTR level and its pause still come.
void KorvImgLoader::boot_pin_phase(HandshakeSettings& s, bool bridge) {
    KRSerialUart& uart = link();
    if (s.cutoff_time == 0 || bridge) {
        uart.set_dtr(0);
        korv_utils::printf("Default set DTR high ");
        _clock.sleep_ms(100);
        return;
    }
    // Above 1000 the thousands only flip the polarity; the reduced value stays for later passes.
    const bool reversed = s.cutoff_time > 1000;
    // A cutoff_time of 1050 gives reversed polarity and a 50 ms cut-off; on the next pass the
    // stored 50 selects the normal polarity. Exactly 1000 is not reversed and lasts 1000 ms.
    if (reversed) {
        s.cutoff_time -= 1000;
    }
    uart.set_rts(1);
    _clock.sleep_ms(200);
    uart.set_rts(0);
    _clock.sleep_ms(50);
    uart.set_rts(1);
    // DTR holds this level for the cut-off time and is then switched to the opposite one, which
    // stays.
    uart.set_dtr(reversed ? 0 : 1);
    korv_utils::printf("Power off tx and rx, press the device");
    _clock.sleep_ms(s.cutoff_time);
    uart.set_dtr(reversed ? 1 : 0);
    korv_utils::printf("Power on tx and rx ");
    _clock.sleep_ms(100);
}

// Pulses RTS to reset the chip. The hold time is reduced in the caller's settings, so later passes
// see the reduced value.
void KorvImgLoader::reset_phase(HandshakeSettings& s) {
    KRSerialUart& uart = link();
    const int active = s.reset_revert ? 0 : 1;
    uart.set_rts(0);
    _clock.sleep_ms(200);
    // With reset_revert the idle level is 1, so the line is raised before the first active-low
    // pulse.
    if (s.reset_revert) {
        uart.set_rts(1);
        _clock.sleep_ms(1);
    }
    int cycles = 2;
    // Above 1000 the thousands are the cycle count and the rest is the hold time: 3050 means 3
    // cycles, so 6 pulses of 50 ms. The next pass finds 50 and uses the default 2 cycles.
    if (s.reset_hold_time > 1000) {
        cycles = s.reset_hold_time / 1000;
        s.reset_hold_time %= 1000;
    }
    const int delay = s.shake_hand_delay > 0 ? s.shake_hand_delay : 5;
    for (int pulse = 0; pulse < 2 * cycles; ++pulse) {
        uart.set_rts(active);
        _clock.sleep_ms(s.reset_hold_time);
        uart.set_rts(1 - active);
        _clock.sleep_ms(delay);
    }
}

// Each pass does boot pin, reset, sync burst and reply check, until "OK" arrives, the retries run
// out or a stop is requested. A stop is noticed only between passes, and a retry count of 0 fails
// without sending anything.
LinkStatus KorvImgLoader::sync_passes(std::uint32_t hs_speed, double caller_timeout,
                                      HandshakeSettings& s) {
    KRSerialUart& uart = link();
    // A bridge ignores the modem lines; it runs boot pin and reset itself on command.
    const bool bridge = s.boot_load && uart._is_korvanti_chip();
    const Bytes sync = get_sync_bytes(boot_rom::sync_byte_count(hs_speed, _chip_type));
    for (int pass = 0; pass < s.shake_hand_retry && !korv_utils::stop_requested(); ++pass) {
        boot_pin_phase(s, bridge);
        if (bridge) {
            // The cut-off time goes out unreduced, because boot_pin_phase() returns early for a
            // bridge.
            uart.kr_usb_serial_write(s.cutoff_time, s.reset_revert);
        } else if (s.do_reset) {
            reset_phase(s);
        }
        korv_utils::printf("Clean buffer");
        uart.set_timeout(kSyncReadTimeout);
        // Drops what arrived during the reset, so that old bytes are not taken for the answer to
        // this burst.
        uart.clear_buf();
        korv_utils::printf("Send sync");
        uart.write(sync);
        const Bytes reply = uart.read(kSyncReplyMax).data;
        korv_utils::printf("The ack data is ", reply);
        if (has_ok(reply)) {
            // Restored before the password is sent, so that exchange runs with the caller's
            // timeout and not the short sync one.
            uart.set_timeout(caller_timeout);
            uart.send_password();
            return LinkStatus::ok();
        }
        // Silence is retried at once; the pause further down is only for a reply without "OK".
        if (reply.empty()) {
            korv_utils::printf("Retry");
            continue;
        }
        korv_utils::printf("Retry handshake");
        if (!s.do_reset) {
            // Without a reset the chip may still be busy answering; give it time to fall silent.
            korv_utils::printf("Sleep");
            _clock.sleep_ms(kRetrySleepMs);
        }
    }
    uart.set_timeout(caller_timeout);
    return LinkStatus::failed();
}

LinkStatus KorvImgLoader::toggle_boot_or_handshake(int /*run_sign*/,
                                                   const HandshakeSettings& settings) {
    KRSerialUart& uart = link();
    const std::uint32_t hs_speed = uart.speed();
    const double caller_timeout = uart.get_timeout();
    // The phases shorten times in place, so they work on a copy; the caller's settings keep their
    // full values for another handshake.
    HandshakeSettings s = settings;
    try {
        if (s.isp_mode_sign && s.isp_timeout > 0) {
            // A result from the ISP phase is final; an empty one falls through to the ordinary
            // sync passes with the same settings copy.
            if (auto done = isp_phase(hs_speed, caller_timeout, s)) {
                return *done;
            }
        }
        return sync_passes(hs_speed, caller_timeout, s);
    } catch (const std::exception& e) {
        // An exception becomes a failed status and does not reach the caller; the timeout is
        // restored here because the throw skipped the other exits.
        stop_sync_sender();
        korv_utils::printf("Error: ", e.what());
        uart.set_timeout(caller_timeout);
        return LinkStatus::failed();
    }
}

// Reports the outcome as text, "OK" or "handshake fail", and sets the error code on failure.
std::string KorvImgLoader::img_load_handshake(std::uint32_t sh_baudrate,
                                              std::uint32_t /*wk_baudrate*/,
                                              const HandshakeSettings& settings) {
    // The port is set up again with the handshake speed first, because toggle_boot_or_handshake()
    // takes the speed for its burst length from the port.
    link().repeat_init({.device = _params.device,
                        .speed = sh_baudrate,
                        .chip_type = _chip_type,
                        .chip_name = _chip_name});
    boot_install_cmds_callback();
    korv_utils::printf("Start handshake");
    if (!toggle_boot_or_handshake(2, settings).is_ok()) {
        korv_utils::printf("Handshake failed");
        korv_utils::set_error_code(ToolCode::ImgLoadHandshakeFail);
        return "handshake fail";
    }
    korv_utils::printf("Handshake succeeded");
    return "OK";
}
