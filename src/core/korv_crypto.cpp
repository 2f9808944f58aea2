// CRC-32, SHA-256 and AES on OpenSSL libcrypto, and the two AES key pairs from the keys file.
#include "core/korv_crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/korv_bytes.h"
#include "core/korv_error.h"
#include "core/korv_keys.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"
#include "core/korv_text.h"

namespace korv_utils {
namespace {

// Computes CRC-32 and SHA-256 and runs AES through OpenSSL's EVP interface. Both AES entry points
// go through aes_run, which checks key, mode, IV and length before OpenSSL sees the data. One key
// pair is read straight from the keys file; the other is obtained by decrypting a separate file
// with a third-party-free chain of those same helpers. The CRC table is built once and shared, and
// a Sha256Stream takes its updates first and its digest last.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // Works from the low bit up. Entry 128 is shifted seven times down to 1, and the
            // eighth step drops that bit and leaves 0xEDB88320.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// The key length picks the AES variant and flash_img the mode. The flag is checked first, so a
// value such as 2 throws instead of falling back to CBC.
const EVP_CIPHER* aes_cipher(std::size_t key_size, int flash_img) {
    if (flash_img != 0 && flash_img != 1) {
        throw KorvError("Unknown AES data kind flash_img=" + std::to_string(flash_img));
    }
    bool ctr = flash_img == 1;
    switch (key_size) {
        case 16:
            return ctr ? EVP_aes_128_ctr() : EVP_aes_128_cbc();
        case 24:
            return ctr ? EVP_aes_192_ctr() : EVP_aes_192_cbc();
        case 32:
            return ctr ? EVP_aes_256_ctr() : EVP_aes_256_cbc();
        default:
            throw KorvError("AES key must be 16, 24 or 32 bytes, not " + std::to_string(key_size));
    }
}

Bytes aes_run(const Bytes& data, const Bytes& key, const Bytes& iv, int flash_img, bool encrypt) {
    const EVP_CIPHER* cipher = aes_cipher(key.size(), flash_img);
    if (iv.size() != 16) {
        throw KorvError("AES IV must be 16 bytes, not " + std::to_string(iv.size()));
    }
    // Padding is turned off below, so CBC can only take whole 16-byte blocks. CTR works as a
    // stream and takes any length.
    if (flash_img == 0 && data.size() % 16 != 0) {
        throw KorvError("AES-CBC data length " + std::to_string(data.size()) +
                        " is not a multiple of 16");
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // One spare block, the margin EVP may need beyond the input length; the real size is set at
    // the end.
    Bytes out(data.size() + 16);
    int len = 0;
    int tail = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(),
                                       encrypt ? 1 : 0) == 1;
    // Must follow the init and precede the data. With OpenSSL's default padding, encryption would
    // add up to a block and decryption would expect and strip one, so lengths would no longer
    // match.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(),
                                static_cast<int>(data.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) == 1;
    if (!ok) {
        throw KorvError(encrypt ? "AES encryption failed" : "AES decryption failed");
    }
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

std::optional<Bytes> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

}  // namespace

std::uint32_t crc32_value(const Bytes& data) {
    // A function-local static: built on the first call, and C++ makes that initialization
    // thread-safe.
    static const auto table = make_crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        // The low byte of c, mixed with the data byte, selects the entry that stands for eight
        // single-bit steps.
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

Bytes get_crc32_bytearray(const Bytes& data) {
    return int_to_4bytearray_l(crc32_value(data));
}

Bytes img_create_sha256_data(const Bytes& data) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : _state(std::make_unique<State>()) {
    // The context is tested first because EVP_MD_CTX_new may return null.
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw KorvError("SHA-256 is not available");
    }
}

// Defined here, where State is complete; unique_ptr cannot delete the type that the header only
// declares.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const std::uint8_t* data, std::size_t length) {
    EVP_DigestUpdate(_state->ctx.get(), data, length);
}

Bytes Sha256Stream::digest() {
    Bytes out(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    EVP_DigestFinal_ex(_state->ctx.get(), out.data(), &length);
    return out;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path, std::int64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Sha256Stream sha;
    std::vector<char> buffer(1 << 16);
    // -1 means read to the end of the file; 0 is kept for "limit reached" and ends the loop.
    std::int64_t left = length > 0 ? length : -1;
    while (in && left != 0) {
        const auto want = left < 0 ? static_cast<std::streamsize>(buffer.size())
                                   : std::min<std::streamsize>(buffer.size(), left);
        in.read(buffer.data(), want);
        // A read may come back short at the end of the file, so only the bytes received are
        // hashed. With length 70000 the reads are 65536 and then 4464.
        const auto got = in.gcount();
        sha.update(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                   static_cast<std::size_t>(got));
        if (left > 0) {
            left -= got;
        }
    }
    return bytearray_to_hexstr(sha.digest());
}

Bytes img_create_encrypt_data(const Bytes& data, const Bytes& key, const Bytes& iv, int flash_img) {
    return aes_run(data, key, iv, flash_img, true);
}

Bytes img_create_decrypt_data(const Bytes& data, const Bytes& key, const Bytes& iv, int flash_img) {
    return aes_run(data, key, iv, flash_img, false);
}

AesKeyPair get_security_key() {
    return {korv_keys::require_bytes(korv_keys::kEfuseKey, 16),
            korv_keys::require_bytes(korv_keys::kEfuseIv, 16)};
}

std::optional<AesKeyPair> get_aes_encrypted_key(const std::string& path) {
    auto cipher_text = read_whole_file(resolve_app_path(path));
    // Emptiness needs its own test, since 0 % 16 is 0.
    if (!cipher_text || cipher_text->empty() || cipher_text->size() % 16 != 0) {
        return std::nullopt;
    }
    try {
        Bytes key = korv_keys::require_bytes(korv_keys::kKeyfileKey, 16);
        Bytes iv = korv_keys::require_bytes(korv_keys::kKeyfileIv, 16);
        Bytes plain = img_create_decrypt_data(*cipher_text, key, iv, 0);
        // Without padding the plain text is as long as the cipher text, so only a 32-byte file
        // gets past this point.
        if (plain.size() != 32) {
            return std::nullopt;
        }
        return AesKeyPair{Bytes(plain.begin(), plain.begin() + 16),
                          Bytes(plain.begin() + 16, plain.end())};
    } catch (const KorvError& e) {
        // Reached when the key pair is missing or malformed or the cipher fails; the caller sees
        // nullopt, the same as for a missing file.
        printf(e);
        return std::nullopt;
    }
}

}  // namespace korv_utils
