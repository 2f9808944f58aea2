// CRC-32, SHA-256 and the AES entry points (OpenSSL libcrypto), plus the places the two AES key
// pairs come from. Failures throw KorvError unless a function says otherwise. Keys are never
// logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace korv_utils {

// CRC-32 of IEEE 802.3 (zlib's), as 4 bytes little-endian: "abc" gives C2 41 24 35.
Bytes get_crc32_bytearray(const Bytes& data);
// The same CRC as a number.
std::uint32_t crc32_value(const Bytes& data);

// SHA-256 digest, 32 bytes.
Bytes img_create_sha256_data(const Bytes& data);

// The same digest over data that arrives in pieces, for outputs too large to hold at once.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const std::uint8_t* data, std::size_t length);
    // The digest of everything given so far, 32 bytes; the stream is used up afterwards.
    Bytes digest();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

// Lower-case hex SHA-256 of the first `length` bytes of the file (all of it when `length` is not
// positive), or nullopt when the file cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path, std::int64_t length = 0);

// AES with a 16/24/32-byte key (AES-128/-192/-256) and a 16-byte IV, no padding.
// flash_img 0: CBC mode; the data length must be a multiple of 16.
// flash_img 1: CTR mode with the IV as the initial 128-bit big-endian counter; any length, the
//              result has the length of the data, and decrypting gives the data back.
// Throws KorvError on a bad key or IV length, a CBC length that is not a multiple of 16, an
// unknown flash_img value or a cipher failure.
Bytes img_create_encrypt_data(const Bytes& data, const Bytes& key, const Bytes& iv,
                              int flash_img = 0);
Bytes img_create_decrypt_data(const Bytes& data, const Bytes& key, const Bytes& iv,
                              int flash_img = 0);

struct AesKeyPair {
    Bytes key;  // 16 bytes
    Bytes iv;   // 16 bytes
};

// The efuse file key pair from the keys file (names "efuse_key" and "efuse_iv", 32 hex digits
// each). Throws KorvError with a message naming the keys file when either is missing or bad.
AesKeyPair get_security_key();

// Reads the key file (e.g. "<app_path>/cfg.bin") and decrypts it with AES-128-CBC under the key
// file pair of the keys file ("keyfile_key", "keyfile_iv"). A 32-byte plain text gives its first
// 16 bytes as key and the last 16 as IV; any other outcome (missing file, length not a multiple of
// 16, plain text of another length, key file pair not configured) gives nullopt. Never throws.
std::optional<AesKeyPair> get_aes_encrypted_key(const std::string& path);

}  // namespace korv_utils
