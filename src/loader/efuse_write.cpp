// Efuse writes: an efuse file with its mask file, an image with its mask, data at an address,
// and the encrypted efuse data of a run; block by block per chip family, each block verified
// when asked.
#include <filesystem>

#include "core/korv_utils.h"
#include "loader/efuse_image.h"
#include "loader/efuse_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;
using namespace efuse;

namespace {

// The key pair of a protected file: from the key file cfg.bin when it exists, else the efuse
// file pair of the keys file. nullopt after logging why.
std::optional<ku::AesKeyPair> protected_file_keys() {
    fs::path key_file = ku::app_path() / "cfg.bin";
    std::error_code ec;
    // An existing cfg.bin decides alone: if no pair can be had from it, the result is nullopt and
    // the keys file is not tried.
    if (fs::exists(key_file, ec)) {
        auto pair = ku::get_aes_encrypted_key(key_file.string());
        if (!pair) {
            ku::printf("Failed to get encrypted aes key and iv");
        }
        return pair;
    }
    // This source reports failure by throwing; turning that into a log line and nullopt gives the
    // caller one kind of failure to handle.
    try {
        return ku::get_security_key();
    } catch (const KorvError& e) {
        ku::printf(e.what());
        return std::nullopt;
    }
}

// Falls back to a mask built from the image when no file is named or the named one is not a
// regular file. An image of 00 12 80 gives 00 FF FF, which covers every written bit and so
// satisfies the strict check as well.
Bytes read_mask_file(const std::optional<std::string>& mask_file, const Bytes& image) {
    if (mask_file) {
        ku::printf("Open ", *mask_file);
        std::error_code ec;
        // The error_code overload makes a failed lookup count as a missing file instead of
        // throwing.
        if (fs::is_regular_file(*mask_file, ec)) {
            return loader::read_file(*mask_file);
        }
    }
    ku::printf(mask_file.value_or(""), " is non existent");
    ku::printf("Create efuse mask data");
    return efuse_create_mask_data(image);
}

}  // namespace

std::optional<Bytes> EfuseOps::read_efuse_file(const std::string& file) {
    ku::printf("Load file: ", file);
    Bytes data = loader::read_file(file);
    // Size alone tells the two kinds apart: 4096 bytes still count as plain, and are turned down
    // later by image_size_fits, while 4097 bytes go through decryption.
    if (data.size() <= kProtectedHeader) {
        return data;
    }
    ku::printf("Decrypt efuse data");
    auto keys = protected_file_keys();
    if (!keys) {
        return std::nullopt;
    }
    ProtectedImage image = decrypt_protected_file(data, keys->key, keys->iv);
    if (!image.ok) {
        ku::printf(image.message);
        // Only a CRC mismatch has a tool code to report; other failures are told by their message.
        if (image.crc_mismatch) {
            loader::print_error_code(ToolCode::EfuseWriteFail);
        }
        return std::nullopt;
    }
    return image.image;
}

// Sends one block, reads it back and compares. The same channel decrypts the read-back, so the
// comparison is against `w.plain` and not against the encrypted bytes that were sent.
bool EfuseOps::write_block(const BlockWrite& w, EfuseCheck check, const EcdhChannel* channel,
                           bool with_crc) {
    Bytes sent = channel != nullptr ? channel->ecdh_encrypt_data(w.plain) : w.plain;
    const char* cmd = channel != nullptr ? "efuse_security_write" : "efuse_write";
    if (!_session.send_cmd(cmd, block_payload(w, sent, with_crc)).status.is_ok()) {
        ku::printf("Write failed");
        loader::print_error_code(ToolCode::EfuseWriteFail);
        return false;
    }
    // The chip answers "OK" for a fuse that did not blow: only the read-back tells.
    auto [ok, read] = efuse_read(w.read_address, w.read_length, false, std::nullopt, channel);
    // A failed read counts as a failed verification, because the state of the fuses is then
    // unknown.
    if (!ok || !efuse_compare(read, w.mask, w.plain, check)) {
        ku::printf("Verify failed");
        loader::print_error_code(ToolCode::EfuseCompareFail);
        return false;
    }
    ku::printf("Verification succeeded");
    return true;
}

// The whole plan is built and, for a secure write, checked before the first block goes out, since
// blown fuses cannot be restored. The first failing block ends the run, and blocks written before
// it stay written.
bool EfuseOps::write_image(const Bytes& image, const Bytes& mask, EfuseCheck check,
                           bool security_write) {
    EfuseLayout layout = efuse_layout(_chip.chip_type, _chip.revision());
    std::vector<BlockWrite> plan = plan_block_writes(image, mask, layout);
    if (security_write) {
        // The channel cipher has no padding: refuse before any key agreement or write.
        if (auto bad = first_unaligned(plan)) {
            ku::printf(loader::format(
                "Error: Efuse data of %zu bytes at 0x%llX cannot be encrypted for the secure "
                "channel: its length is not a multiple of 16 (the image ends inside a block)",
                bad->plain.size(), static_cast<unsigned long long>(bad->address)));
            return false;
        }
    }
    // Declared outside the loop so that one agreed key serves every block and the pointer handed
    // to write_block stays valid.
    std::optional<EcdhChannel> channel;
    // The short circuit keeps a plain write from agreeing a key; `channel` then stays empty and
    // the loop passes nullptr, which selects the plain command.
    if (security_write && !(channel = get_ecdh_shared_key(_session, false))) {
        return false;
    }
    for (const BlockWrite& w : plan) {
        if (!w.log.empty()) {
            ku::printf(w.log);
        }
        if (!write_block(w, check, channel ? &*channel : nullptr, layout.block_crc)) {
            return false;
        }
    }
    return true;
}

// Non-empty `efuse_data` takes precedence over `efuse_file`, and its mask is used as given.
// Nothing here shakes hands, so the caller must have done so, as efuse_load_specified does.
bool EfuseOps::efuse_load_main_process(const std::optional<std::string>& efuse_file,
                                       const std::optional<std::string>& mask_file,
                                       const Bytes& efuse_data, const Bytes& mask_data,
                                       EfuseCheck check, bool security_write) {
    _hooks.set_command_timeout();
    Bytes image, mask;
    try {
        if (!efuse_data.empty()) {
            ku::printf("Load data");
            image = efuse_data;
            mask = mask_data;
        } else if (efuse_file) {
            auto plain = read_efuse_file(*efuse_file);
            if (!plain) {
                return false;
            }
            image = std::move(*plain);
            mask = read_mask_file(mask_file, image);
            // A mask shorter than the image is refused here, before anything is sent, because the
            // uncovered bytes would be written without being compared.
            if (!mask_covers(mask_file.value_or(""), static_cast<std::int64_t>(mask.size()),
                             static_cast<std::int64_t>(image.size()))) {
                return false;
            }
        } else {
            ku::printf("Error: No efuse data or efuse file to write");
            return false;
        }
    } catch (const KorvError& e) {
        ku::printf(e.what());
        return false;
    }
    // Bytes beyond 511 have no efuse to go to; writing the rest would drop them silently.
    if (!image_size_fits(static_cast<std::int64_t>(image.size()))) {
        return false;
    }
    return write_image(image, mask, check, security_write);
}

// Turns data at an address into an image starting at 0, so the normal image write can be reused.
// Five bytes at 32 become 32 zeros, the data and 11 more zeros, 48 in all. The added zeros get
// mask 00 and ask for no fuse. The unnamed parameter is the mode, which has no effect.
bool EfuseOps::efuse_load_data_process(const std::string& data_hex, std::int64_t address, int,
                                       EfuseCheck check, bool handshake, bool security_write) {
    ku::printf("========= efuse data load =========");
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return false;
    }
    Bytes data = ku::hexstr_to_bytearray(data_hex);
    auto n = static_cast<std::int64_t>(data.size());
    // Testing the address by itself first keeps the sum from overflowing on a huge value. Twelve
    // bytes at 500 end exactly at 512 and fit; thirteen do not. Padding cannot push a fitting
    // image over the limit, as 512 is a multiple of 16.
    if (address < 0 || address > kEfuseSize || address + n > kEfuseSize) {
        ku::printf("The efuse data is out of range");
        return false;
    }
    Bytes image = efuse_data_image(address, data);
    Bytes mask = efuse_create_mask_data(image);
    ku::printf("Load efuse data");
    return efuse_load_specified(std::nullopt, std::nullopt, image, mask, check, security_write);
}

// Makes sure of the handshake before efuse_load_main_process, for file and image writes alike.
bool EfuseOps::efuse_load_specified(const std::optional<std::string>& efuse_file,
                                    const std::optional<std::string>& mask_file,
                                    const Bytes& efuse_data, const Bytes& mask_data,
                                    EfuseCheck check, bool security_write) {
    ku::printf("========= efuse load =========");
    if (!_session.ensure_handshake("Efuse load handshake")) {
        return false;
    }
    return efuse_load_main_process(efuse_file, mask_file, efuse_data, mask_data, check,
                                   security_write);
}

bool EfuseOps::efuse_load_encrypted_data(const std::string& efuse_encrypted_hex,
                                         const std::string& start_text, EfuseCheck check,
                                         bool security_write) {
    // Parsed first, so a bad address ends the call before the private key is loaded.
    auto address = loader::parse_num(start_text);
    if (!address) {
        ku::printf("Error: The efuse address ", start_text, " is not a number");
        return false;
    }
    ku::printf("Write encrypted efuse data ", efuse_encrypted_hex, " to ", start_text);
    Bytes plain;
    try {
        plain = decrypt_efuse_data(efuse_encrypted_hex);
    } catch (const KorvError& e) {
        ku::printf(e.what());
        return false;
    }
    // The plain bytes go back to hex because efuse_load_data_process takes text. Its handshake is
    // skipped here, as efuse_load_specified ensures one further down, before the first write.
    return efuse_load_data_process(ku::bytearray_to_hexstr(plain), *address, 0, check, false,
                                   security_write);
}
