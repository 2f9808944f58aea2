// Chip detection: the boot information's signature names the chip type and revision.
#include "app/cmd/korv_eflash_loader.h"
#include "core/config.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"
#include "core/text_util.h"
#include "rom/korv_img_loader.h"

namespace {

// Finds out which chip is on a port by reading its boot information at one fixed speed and looking
// up the first eight characters of it. Up to two attempts share one port and one loader, and the
// first that yields boot information ends the search. The type and revision are kept in the object
// for later steps, and the type is also returned.
constexpr std::uint32_t kDetectSpeed = 500000;

HandshakeSettings detect_handshake() {
    HandshakeSettings settings;
    settings.do_reset = true;
    settings.reset_hold_time = 5;
    settings.shake_hand_delay = 100;
    settings.reset_revert = false;
    settings.cutoff_time = 50;
    settings.shake_hand_retry = 2;
    settings.isp_mode_sign = false;
    settings.isp_timeout = 5;
    settings.boot_load = true;
    return settings;
}

}  // namespace

std::optional<std::string> KorvEflashLoader::get_chip_type(const std::string& interface,
                                                           const std::string& device) {
    korv_utils::clear_failure_cause();
    auto port = new_serial_port();
    ImgLoaderParams params;
    params.device = device;
    params.speed = kDetectSpeed;
    params.boot_speed = kDetectSpeed;
    params.interface = korv_utils::to_lower(interface);
    KorvImgLoader loader(params, *port, _clock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto [ok, bootinfo] =
                loader.img_get_bootinfo(kDetectSpeed, kDetectSpeed, detect_handshake());
            // Closed whether or not the read succeeded, so the next attempt or the caller does not
            // find the link still open.
            if (loader.serial_link() != nullptr) {
                loader.serial_link()->close();
            }
            if (ok) {
                auto [type, ver] = config::get_chip_type_and_ver(bootinfo.substr(0, 8));
                _chip_type = type;
                // A lookup without a revision leaves the earlier one in place.
                _chip_ver = ver.value_or(_chip_ver);
                return type;
            }
        } catch (const std::exception& e) {
            // An exception costs only this attempt; the loop goes on to the next one, if there is
            // one.
            korv_utils::printf(e.what());
        }
    }
    korv_utils::printf("Error: failed to get chip type");
    with_cause("");  // a port that could not be opened is named in the last "Error:" line
    return std::nullopt;
}
