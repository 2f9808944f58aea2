// The chip's own small cipher toolbox over libcrypto and liblzma: CRC-32, SHA-256, AES-CBC
// (streaming, as a boot ROM decrypts an image), ECDSA P-256 verification and signing, ECDH.
// Kept apart from the host's helpers so that the two sides check each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace korvsim {

std::uint32_t crc32(const std::uint8_t* data, std::size_t len);
inline std::uint32_t crc32(const Bytes& data) {
    return crc32(data.data(), data.size());
}
Bytes sha256(const Bytes& data);

// Little-endian field access.
std::uint32_t get_le32(const Bytes& data, std::size_t offset);
void put_le32(Bytes& data, std::size_t offset, std::uint32_t value);
void append_le32(Bytes& data, std::uint32_t value);
void append_le16(Bytes& data, std::uint16_t value);

// AES-CBC without padding that keeps its chaining state across calls. Key 16, 24 or 32 bytes.
class AesCbc {
  public:
    AesCbc(const Bytes& key, const Bytes& iv, bool encrypt);  // throws KorvError on bad sizes
    ~AesCbc();
    AesCbc(const AesCbc&) = delete;
    AesCbc& operator=(const AesCbc&) = delete;
    // Data length must be a multiple of 16; returns nothing otherwise.
    std::optional<Bytes> update(const Bytes& data);

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// One-shot helpers for the secure efuse channel (AES-128-CBC, zero IV).
std::optional<Bytes> aes_cbc(const Bytes& key, const Bytes& data, bool encrypt);

// ECDSA P-256 over SHA-256 of `data`; public key as X||Y (64 bytes), r and s big-endian.
bool ecdsa_verify_p256(const Bytes& pub_xy, const Bytes& data, const Bytes& r, const Bytes& s);

// A P-256 key pair: generated, or loaded from PEM private key text.
class EcKey {
  public:
    static EcKey generate();
    static std::optional<EcKey> from_pem(const std::string& pem);
    EcKey(EcKey&&) noexcept;
    EcKey& operator=(EcKey&&) noexcept;
    ~EcKey();

    Bytes public_xy() const;
    // ECDH: X coordinate of the product with the peer's X||Y; nothing for an invalid point.
    std::optional<Bytes> shared_secret(const Bytes& peer_xy) const;
    // ECDSA over SHA-256: r||s, 32 bytes each.
    Bytes sign(const Bytes& data) const;

  private:
    struct Impl;
    explicit EcKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

// X||Y of a P-256 public key in PEM text (a private key's public half also serves).
std::optional<Bytes> public_xy_from_pem(const std::string& pem);

Bytes random_bytes(std::size_t count);

}  // namespace korvsim
