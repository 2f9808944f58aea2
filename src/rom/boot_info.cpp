// Reading the boot information: handshake, "get_boot_info", chip type and revision from the boot
// ROM version word, and the follow-up frame some revisions need.
#include <exception>

#include "core/config.h"
#include "core/korv_utils.h"
#include "rom/boot_commands.h"
#include "rom/korv_img_loader.h"

// Brings the chip into its boot ROM, queries it at boot_baudrate, and derives chip type and
// version from the first eight hex digits (four bytes) of the answer. Both are stored in the
// loader, so later lookups by chip type use the detected values. A failed handshake closes the
// link, while a failed query leaves it open.
std::pair<bool, std::string> KorvImgLoader::img_get_bootinfo(std::uint32_t sh_baudrate,
                                                             std::uint32_t wk_baudrate,
                                                             const HandshakeSettings& settings,
                                                             std::uint32_t boot_baudrate) {
    korv_utils::printf("========= get boot info =========");
    if (img_load_handshake(sh_baudrate, wk_baudrate, settings) == "handshake fail") {
        korv_utils::printf("Handshake failed");
        link().close();
        return {false, ""};
    }
    _clock.sleep_ms(500);
    LinkResponse reply;
    try {
        reply = boot_process_one_section("get_boot_info", 0, boot_baudrate);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    if (!reply.status.is_ok()) {
        korv_utils::printf("Get boot info failed");
        return {false, ""};
    }
    const std::string bootinfo = korv_utils::bytearray_to_hexstr(reply.data);
    const auto [type, version] = config::get_chip_type_and_ver(bootinfo.substr(0, 8));
    // Text that is not recognised replaces the configured type with an empty one, and the
    // follow-up lookup below then sees that empty value.
    _chip_type = type.value_or("");
    _chip_version = version.value_or("");
    korv_utils::printf("The chip type is ", type);
    korv_utils::printf("The chip version is ", version);
    // Needs the two assignments above, because the frame is chosen by the detected values. Its
    // acknowledgement is read here so that it is not taken for the answer to the next command.
    if (const auto frame = boot_rom::boot_info_follow_up(_chip_type, _chip_version)) {
        link().write(*frame);
        link().deal_ack();
    }
    korv_utils::printf("The read data is ", bootinfo);
    return {true, bootinfo};
}
