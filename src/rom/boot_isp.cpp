// ISP mode of the handshake: asks a running firmware's second-stage boot loader to restart into
// its ISP receiver while a background thread keeps the line full of sync bursts.
#include <cmath>
#include <exception>
#include <string>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "rom/boot_commands.h"
#include "rom/korv_img_loader.h"
#include "rom/korv_img_loader_detail.h"

namespace {

constexpr std::size_t kIspReadMax = 3000;
const Bytes kIspGo{0xA0, 0x00, 0x00, 0x00};

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string as_text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

}  // namespace

void KorvImgLoader::send_sync_command(std::uint32_t speed) {
    const Bytes burst = get_sync_bytes(boot_rom::sync_byte_count(speed, _chip_type));
    while (!_d->sync_stop.load()) {
        try {
            link().write(burst);
        } catch (const std::exception& e) {
            korv_utils::printf("Error: ", e.what());
            return;
        }
    }
}

void KorvImgLoader::stop_sync_sender() {
    _d->sync_stop.store(true);
    // Joined rather than left running: the sender uses this object and its link.
    if (_d->sync_sender.joinable()) {
        _d->sync_sender.join();
    }
}

std::optional<LinkStatus> KorvImgLoader::isp_phase(std::uint32_t hs_speed, double caller_timeout,
                                                   HandshakeSettings& s) {
    KRSerialUart& uart = link();
    uart.set_timeout(0.1);
    _d->sync_stop.store(false);
    s.cutoff_time = 0;
    s.do_reset = false;
    // Nor the USB bridge's RESET command: it would send the chip from its ISP receiver back to
    // the boot ROM right after the receiver announced itself.
    s.boot_load = false;
    uart.repeat_init({.device = _params.device,
                      .speed = _isp_speed,
                      .chip_type = _chip_type,
                      .chip_name = _chip_name});
    const std::string reboot = "\r\nispboot if\r\nreboot\r\n";
    uart.write(Bytes(reboot.begin(), reboot.end()));
    _d->sync_sender = std::thread([this, hs_speed] { send_sync_command(hs_speed); });
    korv_utils::printf("Please press reset key");
    uart.set_rts(1);
    _clock.sleep_ms(200);
    uart.set_rts(0);
    LinkStatus early = isp_wait_ready(caller_timeout, s.isp_timeout);
    stop_sync_sender();
    if (!early.text().empty()) {
        return early;
    }
    uart.set_timeout(caller_timeout);
    uart.repeat_init({.device = _params.device,
                      .speed = hs_speed,
                      .chip_type = _chip_type,
                      .chip_name = _chip_name});
    _clock.sleep_ms(2200);
    return std::nullopt;
}

// Returns "OK" or "FL" when the boot loader's answer ends the handshake, empty to go on with the
// normal sync passes.
LinkStatus KorvImgLoader::isp_wait_ready(double caller_timeout, double isp_timeout_s) {
    KRSerialUart& uart = link();
    const bool shakehand = chipsupport::chip_facts(_chip_type).isp_shakehand;
    const std::int64_t end_ms = _clock.now_ms() + std::llround(isp_timeout_s * 1000.0);
    std::string got;
    while (_clock.now_ms() < end_ms) {
        if (shakehand) {
            uart.set_timeout(0.01);
            got += as_text(uart.read(kIspReadMax).data);
            if (has(got, "Boot2 ISP Shakehand Suss")) {
                _d->sync_stop.store(true);
                if (has(got, "Boot2 ISP Ready")) {
                    korv_utils::printf("ISP ready");
                    stop_sync_sender();
                    uart.write(kIspGo);
                    uart.set_timeout(caller_timeout);
                    // The ISP password guards this path above all: it follows the go frame.
                    uart.send_password();
                    return LinkStatus::ok();
                }
            }
        } else {
            got += as_text(uart.read(kIspReadMax).data);
            if (has(got, "Boot2 ISP Ready")) {
                korv_utils::printf("ISP ready");
                _d->sync_stop.store(true);
            }
        }
        if (!_d->sync_stop.load()) {
            continue;
        }
        stop_sync_sender();
        if (shakehand) {
            uart.set_timeout(0.5);
            got += as_text(uart.read(15).data);
            uart.set_timeout(0.005);
            got += as_text(uart.read(15).data);
            uart.set_timeout(caller_timeout);
            korv_utils::printf("Read ready");
            if (!has(got, "Boot2 ISP Ready")) {
                korv_utils::printf("Boot2 isp is not ready");
                return LinkStatus::failed();
            }
            uart.write(kIspGo);
            _clock.sleep_ms(2);
            uart.send_password();
            return LinkStatus::ok();
        }
        // Drain what the boot loader still prints, twice, so the sync passes start clean.
        uart.set_timeout(0.1);
        uart.read(SIZE_MAX);
        _clock.sleep_ms(100);
        uart.read(SIZE_MAX);
        uart.set_timeout(caller_timeout);
        break;
    }
    return LinkStatus();
}
