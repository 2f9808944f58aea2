// Loading a RAM image through the boot ROM: boot information, the choice of file (signed and
// encrypted on the fly, pre-made, or plain), header and security blocks, segments, check, run.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <string_view>

#include "chipsupport/chip_support_module.h"
#include "chipsupport/loader_image.h"
#include "core/korv_utils.h"
#include "rom/boot_commands.h"
#include "rom/korv_img_loader.h"
#include "rom/korv_img_loader_detail.h"

namespace {

// Takes a RAM image from boot information to a running program: img_load_process does the optional
// handshake, lets img_load_main_process choose and send the file, and then sends "run_image". Two
// bytes of the boot information, the sign and encrypt modes, steer both the choice of file and the
// list of blocks sent before the segments. The commands draw their data in sequence from the one
// open stream in _d, so their order has to match the layout of the image. The segment count is
// also kept in _d: it is stored while an earlier block is read and counted down by send_segments.
constexpr std::size_t kMaxChunk = 4080;
const char* const kProgressTag = "img_load_main_process";

// The secure image made beforehand for a chip that demands one: "<name up to first
// dot>_encrypt.bin" beside the image; for a RAM download (post_proc) the name's first two
// dot-separated parts.
std::optional<std::filesystem::path> premade_secure_image(const std::filesystem::path& image,
                                                          bool post_proc) {
    // For example, "app.v1.bin" gives "app_encrypt.bin", or "app.v1" with post_proc. With only one
    // dot, as in "app.bin", post_proc keeps the name unchanged.
    const std::string name = image.filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    std::string secure = name.substr(0, dot) + "_encrypt.bin";
    if (post_proc) {
        const auto second = name.find('.', dot + 1);
        secure = second == std::string::npos ? name : name.substr(0, second);
    }
    return image.parent_path() / secure;
}

}  // namespace

// Key material takes precedence: with it the image is processed on the fly. Without it, a chip
// that demands signing or encryption gets the pre-made file, and other chips get the image itself.
// An empty result stops the load after the reason has been printed.
std::optional<std::string> KorvImgLoader::choose_image_file(const std::string& img_path, int sign,
                                                            int encrypt,
                                                            const ImgLoadOptions& options) {
    const std::filesystem::path image = korv_utils::resolve_app_path(img_path);
    // The AES key counts only together with its IV, while a private key, as a file or as text, is
    // enough alone.
    const bool keys = (!_params.aes_key.empty() && !_params.aes_iv.empty()) ||
                      !_params.private_key_file.empty() || !options.privatekey_str.empty();
    if (keys) {
        // Still needed although keys is true: the AES pair alone sets it, and that cannot satisfy
        // a chip that demands a signature. The next check covers the reverse case.
        if (sign != 0 && _params.private_key_file.empty() && options.privatekey_str.empty()) {
            korv_utils::printf("Error: private key must be provided");
            return std::nullopt;
        }
        if (encrypt != 0 && (_params.aes_key.empty() || _params.aes_iv.empty())) {
            korv_utils::printf("Error: aes key and aes iv must be provided");
            return std::nullopt;
        }
        const auto [made, bytes] = chipsupport::encrypt_loader_bin(
            _chip_type, image.string(), sign, encrypt, _params.aes_key, _params.aes_iv,
            _params.public_key_file, _params.private_key_file, options.privatekey_str,
            options.publickey_str);
        if (!made) {
            return image.string();
        }
        const std::string secure = chipsupport::encrypted_loader_path(image.string());
        // Beside the user's image: put in place whole, never written through a planted link.
        korv_utils::write_file_atomic(
            secure, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return secure;
    }
    if (sign != 0 || encrypt != 0) {
        // Only the name is formed here. A file that does not exist is noticed when
        // img_load_main_process opens it.
        const auto secure = premade_secure_image(image, options.post_proc);
        if (!secure) {
            korv_utils::printf("Error: no secure image name for ", image.string(),
                               " (the file name has no extension)");
            return std::nullopt;
        }
        return secure->string();
    }
    return image.string();
}

// Relies on seg_cnt having been stored by boot_process_load_cmd during the earlier blocks. With a
// count of zero nothing is sent and the result is OK.
LinkStatus KorvImgLoader::send_segments(bool encrypted) {
    for (; _d->seg_cnt > 0; --_d->seg_cnt) {
        const LinkResponse header = boot_process_one_section("load_seg_header", 0);
        if (!header.status.is_ok()) {
            return header.status;
        }
        // The length is read from bytes 4 to 7 of the answer, so anything under eight bytes would
        // be read past its end.
        if (header.data.size() < 8) {
            korv_utils::printf("Error: segment header answer too short: ", header.data);
            return LinkStatus("segment header answer too short");
        }
        std::uint64_t total = boot_rom::read_le32(header.data, 4);
        korv_utils::printf("The segdata_len is ", total);
        if (encrypted) {
            // Encrypted data comes in whole 16-byte AES blocks, so the length is rounded up: 100
            // becomes 112, and 96 stays 96. The 64-bit total keeps the addition from wrapping for
            // lengths near the 32-bit limit.
            total = (total + 15) / 16 * 16;
        }
        // A segment of 10000 bytes goes out as 4080, 4080 and 1840. The loop condition keeps chunk
        // above zero, which matters because a length of 0 would select the command table's default
        // instead.
        for (std::uint64_t sent = 0; sent < total;) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(kMaxChunk, total - sent));
            const LinkResponse ack = boot_process_one_section("load_seg_data", chunk);
            if (!ack.status.is_ok()) {
                return ack.status;
            }
            sent += chunk;
            korv_utils::printf(sent, "/", total);
            if (_params.progress) {
                _params.progress(sent, total, kProgressTag);
            }
        }
    }
    return LinkStatus::ok();
}

// Sends the blocks in file order and stops at the first one refused, since the stream has already
// moved past it. With sign 2, encrypt 1 and sha384 set, the chip's header entry is followed by
// "load_sha384_p2", "load_publick_key_384", "load_signature" and "load_aes_iv", then the segments
// and the check.
LinkStatus KorvImgLoader::send_image(int sign, int encrypt, bool sha384) {
    std::vector<std::string> blocks{
        std::string(chipsupport::chip_facts(_chip_type).boot_header_entry)};
    if (sha384) {
        blocks.emplace_back("load_sha384_p2");
    }
    if (sign != 0) {
        blocks.emplace_back(sha384 ? "load_publick_key_384" : "load_publick_key");
        blocks.emplace_back("load_signature");
    }
    if (encrypt != 0) {
        blocks.emplace_back("load_aes_iv");
    }
    for (const std::string& block : blocks) {
        const LinkResponse ack = boot_process_one_section(block, 0);
        if (!ack.status.is_ok()) {
            return ack.status;
        }
    }
    const LinkStatus segments = send_segments(encrypt != 0);
    if (!segments.is_ok()) {
        return segments;
    }
    return boot_process_one_section("check_image", 0).status;
}

std::pair<LinkStatus, std::optional<std::string>> KorvImgLoader::img_load_main_process(
    const std::string& img_path, const ImgLoadOptions& options) {
    // Has to come before the first command that takes image data; until then such commands are
    // framed with an empty payload.
    boot_install_cmds_callback();
    korv_utils::printf("Get boot info");
    const LinkResponse info = boot_process_one_section("get_boot_info", 0);
    if (!info.status.is_ok()) {
        korv_utils::printf("Get boot info failed");
        return {info.status, std::nullopt};
    }
    const std::string bootinfo = korv_utils::bytearray_to_hexstr(info.data);
    korv_utils::printf("The read data is ", bootinfo);
    korv_utils::printf("========= chip id is ", boot_rom::chip_id_text(bootinfo, _chip_type),
                       " =========");
    // This answer is taken as a flash loader already running. The status text is what
    // img_load_process compares against to report that case.
    if (bootinfo.starts_with("ffffffff")) {
        korv_utils::printf("Eflash loader present");
        return {LinkStatus("error_shakehand"), bootinfo};
    }
    // An answer too short to hold these bytes counts as 0, which means neither signed nor
    // encrypted.
    const int sign = info.data.size() > 4 ? info.data[4] : 0;
    const int encrypt = info.data.size() > 5 ? info.data[5] : 0;
    const bool sha384 = sign == 2 && chipsupport::chip_facts(_chip_type).sha384_variant;
    korv_utils::printf("sign is ", sign, " encrypt is ", encrypt);
    std::optional<std::string> file;
    try {
        file = choose_image_file(img_path, sign, encrypt, options);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    // Reached both when no file could be chosen and when choosing threw. The boot information is
    // still returned, with an empty status.
    if (!file) {
        return {LinkStatus(), bootinfo};
    }
    korv_utils::printf("Download ", *file);
    // A fresh stream replaces the one from any earlier load, so reading starts at the first byte
    // of the file.
    _d->image = std::ifstream(*file, std::ios::binary);
    if (!_d->image.is_open()) {
        korv_utils::printf("Error: could not open ", *file);
        return {LinkStatus(), bootinfo};
    }
    return {send_image(sign, encrypt, sha384), bootinfo};
}

ImgLoadResult KorvImgLoader::img_load_process(std::uint32_t sh_baudrate, std::uint32_t wk_baudrate,
                                              const HandshakeSettings& settings,
                                              const ImgLoadOptions& options) {
    korv_utils::printf("========= image load =========");
    // Declared outside the try block so that an exception thrown while starting the image still
    // returns the boot information already read.
    std::optional<std::string> bootinfo;
    try {
        if (options.handshake &&
            img_load_handshake(sh_baudrate, wk_baudrate, settings) == "handshake fail") {
            korv_utils::printf("Handshake failed");
            link().close();
            return {false, std::nullopt, "handshake fail"};
        }
        _clock.sleep_ms(10);
        const auto [status, info] = img_load_main_process(_params.img_path, options);
        bootinfo = info;
        if (!status.is_ok()) {
            korv_utils::printf("Load img failed");
            if (status == "error_shakehand") {
                korv_utils::printf("Handshake with eflash loader found");
            }
            _d->image.close();
            return {false, bootinfo, status.text()};
        }
        korv_utils::printf("Run img");
        _d->image.close();
        const bool ran = boot_process_one_section("run_image", 0).status.is_ok();
        korv_utils::printf(ran ? "Run img succeeded" : "Run img failed");
        return {ran, bootinfo, ""};
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        _d->image.close();
        return {false, bootinfo, ""};
    }
}
