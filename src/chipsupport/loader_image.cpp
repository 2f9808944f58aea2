// Turning a plain loader image into a signed and/or encrypted one behind its boot header.
#include "chipsupport/loader_image.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/korv_utils.h"

namespace chipsupport {

namespace {

// Turns a plain loader file into a signed and/or encrypted image. encrypt_loader_bin picks the
// chip's module, whose function pointer leads to encrypt_loader_bin_family with that chip's header
// table and flag bits. There the file is split into header and body, make_blocks encrypts and then
// signs, and the pieces are joined behind the header. img_create_update_bootheader_if comes last,
// because it reads the flags from the header and its CRC covers the fields written before it.
std::uint32_t read_word(const Bytes& data, int offset) {
    // Header words are little-endian, so the bytes are reversed before conversion: 05 00 00 00
    // reads as 5.
    return static_cast<std::uint32_t>(korv_utils::bytearray_to_int(
        korv_utils::bytearray_reverse(Bytes(data.begin() + offset, data.begin() + offset + 4))));
}

// Overwrites in place and never grows data; the caller must make sure that offset plus the value's
// size stays inside it.
void put(Bytes& data, int offset, const Bytes& value) {
    std::copy(value.begin(), value.end(), data.begin() + offset);
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The CRC is computed before append changes data, so it covers the original bytes only. A 16-byte
// IV becomes a 20-byte block.
Bytes with_crc(Bytes data) {
    append(data, korv_utils::get_crc32_bytearray(data));
    return data;
}

// A relative path is taken from the application directory, like every data tree path.
Bytes read_loader(const std::string& path) {
    // Binary mode matters on Windows, where text mode would alter line-end bytes in the image.
    std::ifstream in(korv_utils::resolve_app_path(path), std::ios::binary);
    if (!in) {
        throw KorvError("Cannot open loader image " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SecureBlocks {
    Bytes iv_block;     // empty when not encrypting
    Bytes body;         // padded, encrypted when encrypting
    Bytes pk_block;     // empty when not signing
    Bytes sig_block;    // empty when not signing
    Bytes signed_data;  // IV block (when encrypting), then the body when signing
};

// Encryption runs before signing, so the signature covers the IV block and the ciphertext, not the
// plain body.
SecureBlocks make_blocks(const Bytes& padded_body, int sign, int encrypt,
                         const std::string& aes_key, const std::string& aes_iv,
                         const std::string& publickey_file, const std::string& privatekey_file,
                         const std::string& privatekey_str, const std::string& publickey_str) {
    SecureBlocks b;
    Bytes& to_sign = b.signed_data;
    b.body = padded_body;
    if (encrypt != 0) {
        const Bytes key = korv_utils::hexstr_to_bytearray(aes_key);
        const Bytes iv = korv_utils::hexstr_to_bytearray(aes_iv);
        b.iv_block = with_crc(iv);
        to_sign = b.iv_block;
        b.body = korv_utils::img_create_encrypt_data(padded_body, key, iv, 0);
    }
    if (sign != 0) {
        append(to_sign, b.body);
        // A private key given as text wins over the key files, and the public key then comes from
        // text too; the two sources are not mixed.
        const bool text = !privatekey_str.empty();
        const SignResult s =
            text ? img_create_sign_data(to_sign, privatekey_str, publickey_str, true)
                 : img_create_sign_data(to_sign, privatekey_file, publickey_file, false);
        // Only the public key needs a CRC added, as the signature already ends in its own.
        b.pk_block = with_crc(s.pk_data);
        b.sig_block = s.signature;
    }
    return b;
}

}  // namespace

std::string encrypted_loader_path(const std::string& loader_path) {
    const std::filesystem::path p(loader_path);
    std::filesystem::path out = p.parent_path() / p.stem();
    // += joins text without a path separator. stem() drops just the last extension, so x.tar.bin
    // becomes x.tar_encrypt.bin.
    out += "_encrypt";
    out += p.extension();
    return out.string();
}

Bytes img_create_update_bootheader_if(const BootHeaderCfgKeys& keys, Bytes image, const Bytes& hash,
                                      std::uint32_t seg_cnt) {
    const BootHeaderPlaces places = header_places(keys);
    if (static_cast<int>(image.size()) < keys.bootheader_len) {
        throw KorvError("Image shorter than its boot header");
    }
    // A longer hash would run past the eight hash words into the fields behind them.
    if (hash.size() != 32) {
        throw KorvError("Image hash must be 32 bytes");
    }
    put(image, places.segment_count, korv_utils::int_to_4bytearray_l(seg_cnt));
    const std::uint32_t flags = read_word(image, places.flag_word);
    // A signed image gets its hash even with hash_ignore set: flags 0x20000 skip it, 0x20001 do
    // not. When skipped, the bytes already there stay.
    if ((flags & flag_hash_ignore) != 0 && (flags & 0x3u) == 0) {
        korv_utils::printf("Hash ignored");
    } else {
        put(image, places.hash, hash);
    }
    if ((flags & flag_crc_ignore) != 0) {
        korv_utils::printf("Header crc ignored");
    } else {
        // Must follow the segment count and hash writes, which lie in the covered range; with the
        // CRC at 172 that is bytes 0-171.
        const Bytes crc =
            korv_utils::get_crc32_bytearray(Bytes(image.begin(), image.begin() + places.crc32));
        put(image, places.crc32, crc);
        korv_utils::printf("Header crc: ", crc);
    }
    return image;
}

LoaderImageResult encrypt_loader_bin_family(const LoaderImageFamily& family,
                                            const std::string& loader_path, int sign, int encrypt,
                                            const std::string& aes_key, const std::string& aes_iv,
                                            const std::string& publickey_file,
                                            const std::string& privatekey_file,
                                            const std::string& privatekey_str,
                                            const std::string& publickey_str) {
    // Nothing to do: the file is not even opened, so a missing loader raises no error here.
    if (sign == 0 && encrypt == 0) {
        return {false, {}};
    }
    const BootHeaderCfgKeys& keys = *family.keys;
    const Bytes file = read_loader(loader_path);
    const auto header_len = static_cast<std::size_t>(keys.bootheader_len);
    if (file.size() <= header_len) {
        throw KorvError("Loader image " + loader_path + " is not longer than its boot header");
    }
    Bytes header(file.begin(), file.begin() + keys.bootheader_len);
    // AES-CBC works on whole 16-byte blocks, so a 744-byte body is padded to 752. This happens
    // when only signing as well.
    const Bytes body =
        korv_utils::fill_to_16(Bytes(file.begin() + keys.bootheader_len, file.end()));
    const SecureBlocks b = make_blocks(body, sign, encrypt, aes_key, aes_iv, publickey_file,
                                       privatekey_file, privatekey_str, publickey_str);

    const int flag_place = header_places(keys).flag_word;
    std::uint32_t flags = read_word(header, flag_place);
    // Bits are only added; those already in the loader's header stay. Signing and encrypting turns
    // 0 into 0x15 on kr420 (bits 0, 2 and 4) and into 0x05 on kr310.
    flags |= (encrypt != 0 ? family.encrypt_flag_bits : 0u) | (sign != 0 ? flag_sign_bit0 : 0u);
    put(header, flag_place, korv_utils::int_to_4bytearray_l(flags));

    Bytes image = header;
    // Empty blocks add nothing, so one loop serves each mode. With a 256-byte header, a 752-byte
    // body, a P-256 key and both operations: 256 + 68 + 72 + 20 + 752 = 1168 bytes.
    for (const Bytes* part : {&b.pk_block, &b.sig_block, &b.iv_block, &b.body}) {
        append(image, *part);
    }
    const Bytes& hash_input = family.hash_of_signed_data ? b.signed_data : b.body;
    const Bytes hash = korv_utils::img_create_sha256_data(hash_input);
    if (family.log_image_hash) {
        korv_utils::printf("Image hash is ", hash);
    }
    return {true, img_create_update_bootheader_if(keys, std::move(image), hash, 1)};
}

LoaderImageResult encrypt_loader_bin(const std::string& chip_type, const std::string& loader_path,
                                     int sign, int encrypt, const std::string& aes_key,
                                     const std::string& aes_iv, const std::string& publickey_file,
                                     const std::string& privatekey_file,
                                     const std::string& privatekey_str,
                                     const std::string& publickey_str) {
    return get_chip_module(chip_type).img_create_do.encrypt_loader_bin_do(
        loader_path, sign, encrypt, aes_key, aes_iv, publickey_file, privatekey_file,
        privatekey_str, publickey_str);
}

}  // namespace chipsupport
