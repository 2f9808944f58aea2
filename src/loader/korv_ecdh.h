// KorvEcdh: the host side of the P-256 key agreement of the secure efuse channel, and the ECDSA
// check of the chip's challenge against the root public key. Private values never reach the log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/bytes.h"

class KorvEcdh {
  public:
    // Curve P-256, fixed; no key yet.
    KorvEcdh();
    ~KorvEcdh();
    KorvEcdh(const KorvEcdh&) = delete;
    KorvEcdh& operator=(const KorvEcdh&) = delete;

    // Generates a new key pair; returns the public key as 128 lower-case hex digits (X then Y,
    // 32 bytes big-endian each) and logs "local public key" with it. Throws KorvError when
    // libcrypto fails.
    std::string create_public_key();
    // ECDH with the peer's public key (128 hex digits, X then Y): the X coordinate of the
    // product as 64 hex digits. Throws KorvError for no own key or a peer key that is not a
    // point on the curve.
    std::string create_shared_key(const std::string& peer_public_key);
    // The private value as 64 hex digits (32 bytes big-endian); empty before create_public_key.
    std::string private_key() const;
    std::string public_key() const { return _public_key; }
    std::string shared_key() const { return _shared_key; }

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::string _public_key;
    std::string _shared_key;
};

namespace korv_ecdh {

// ECDSA P-256 over SHA-256 of `data`, with r and s as 32-byte big-endian numbers, checked
// against the PEM public key in `pem_file`. Throws KorvError naming what went wrong (missing
// file, not a P-256 key, malformed signature, signature not valid).
void verify_signature(const std::filesystem::path& pem_file, const Bytes& data, const Bytes& r,
                      const Bytes& s);

}  // namespace korv_ecdh
