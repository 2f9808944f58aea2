// The secure efuse channel: the key agreement with the flash loader (get_ecdh_shared_key), the
// check of its challenge, and the AES-128-CBC channel cipher (zero IV, no padding).
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

class LoaderSession;

namespace efuse {

// The state one agreement leaves: host key pair, the chip's public key and the shared secret,
// all as hexadecimal text. Lives for one efuse operation.
struct EcdhChannel {
    std::string _ecdh_public_key;       // 128 hex digits
    std::string _ecdh_private_key;      // 64 hex digits; never logged
    std::string _ecdh_peer_public_key;  // the chip's answer
    std::string _ecdh_shared_key;       // 64 hex digits; never logged

    // Data length must be a multiple of 16; throws KorvError otherwise.
    Bytes ecdh_encrypt_data(const Bytes& data) const;
    Bytes ecdh_decrypt_data(const Bytes& data) const;
};

// Agrees a fresh channel key with the loader and checks its challenge against the root public
// key file. nullopt on any failure (handshake, refused command, failed check), logged.
std::optional<EcdhChannel> get_ecdh_shared_key(LoaderSession& session, bool handshake = false);

// The root public key file: the keys-file entry "root_public_key" when set, else
// utils/pem/room_root_publickey_ecc.pem in the program folder.
std::string root_public_key_file();

}  // namespace efuse
