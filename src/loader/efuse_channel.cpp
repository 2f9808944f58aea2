// The secure efuse channel: key agreement, challenge check and the channel cipher.
#include "loader/efuse_channel.h"

#include "core/korv_utils.h"
#include "loader/korv_ecdh.h"
#include "loader/loader_session.h"

namespace ku = korv_utils;

namespace efuse {

namespace {

// Sets up an encrypted channel to the flash loader and ciphers data for it. get_ecdh_shared_key
// exchanges public keys, derives the shared key, then asks for a challenge, which verify_challenge
// decrypts with that key and checks against the root public key. The order is fixed, because the
// challenge can be read only once the shared key exists. The EcdhChannel it returns carries the
// key that later encrypt and decrypt calls use.
constexpr std::size_t kChallenge = 32;

Bytes channel_key(const std::string& shared_key) {
    // The shared key's 64 hex digits make 32 bytes, and the cipher key is the first 16 of them.
    Bytes secret = ku::hexstr_to_bytearray(shared_key);
    secret.resize(16);
    return secret;
}

void check_block_length(const Bytes& data) {
    if (data.size() % 16 != 0) {
        throw KorvError("Error: Secure channel data must be a multiple of 16 bytes, got " +
                        std::to_string(data.size()));
    }
}

// Checks the chip's challenge: 32 bytes encrypted with the channel key, then r and s of the
// root key's signature over the plain challenge. Logs the reason of a failed check.
bool verify_challenge(const EcdhChannel& channel, const Bytes& answer) {
    try {
        // The length is checked before any slice is taken, since the iterators below would
        // otherwise run past the end. Bytes after the 96th are ignored.
        if (answer.size() < 3 * kChallenge) {
            throw KorvError("Error: The challenge answer has " + std::to_string(answer.size()) +
                            " bytes, 96 expected");
        }
        auto at = [&](std::size_t i) { return answer.begin() + static_cast<std::ptrdiff_t>(i); };
        // With a differing shared key this yields other bytes, and the signature no longer matches
        // them, so one check covers both the key agreement and the chip's root key.
        Bytes challenge = channel.ecdh_decrypt_data(Bytes(at(0), at(kChallenge)));
        korv_ecdh::verify_signature(root_public_key_file(), challenge,
                                    Bytes(at(kChallenge), at(2 * kChallenge)),
                                    Bytes(at(2 * kChallenge), at(3 * kChallenge)));
        return true;
    } catch (const std::exception& e) {
        ku::printf(e.what());
        return false;
    }
}

}  // namespace

Bytes EcdhChannel::ecdh_encrypt_data(const Bytes& data) const {
    check_block_length(data);
    // Each call starts the cipher chain anew, so data must be decrypted in the same pieces in
    // which it was encrypted.
    return ku::img_create_encrypt_data(data, channel_key(_ecdh_shared_key), Bytes(16, 0), 0);
}

Bytes EcdhChannel::ecdh_decrypt_data(const Bytes& data) const {
    check_block_length(data);
    return ku::img_create_decrypt_data(data, channel_key(_ecdh_shared_key), Bytes(16, 0), 0);
}

std::string root_public_key_file() {
    if (auto path = korv_keys::get_path(korv_keys::kRootPublicKey)) {
        return path->string();
    }
    return (ku::app_path() / "utils" / "pem" / "room_root_publickey_ecc.pem").string();
}

std::optional<EcdhChannel> get_ecdh_shared_key(LoaderSession& session, bool handshake) {
    ku::printf("========= get ecdh shared key =========");
    if (!session.handshake_if(handshake, "Handshake")) {
        return std::nullopt;
    }
    // One KorvEcdh object serves the whole agreement, because the shared key must come from the
    // same key pair whose public half was sent to the chip.
    KorvEcdh ecdh;
    EcdhChannel channel;
    channel._ecdh_public_key = ecdh.create_public_key();
    channel._ecdh_private_key = ecdh.private_key();
    ku::printf("ecdh public key");
    ku::printf(channel._ecdh_public_key);
    LinkResponse pk =
        session.send_cmd("ecdh_get_pk", ku::hexstr_to_bytearray(channel._ecdh_public_key));
    // 64 bytes become the 128 hex digits that substr takes below; a longer answer is accepted and
    // its tail left out of the key.
    if (!pk.status.is_ok() || pk.data.size() < 64) {
        ku::printf("Failed to get shared key");
        return std::nullopt;
    }
    channel._ecdh_peer_public_key = ku::bytearray_to_hexstr(pk.data);
    ku::printf("ecdh peer key");
    ku::printf(channel._ecdh_peer_public_key);
    try {
        channel._ecdh_shared_key =
            ecdh.create_shared_key(channel._ecdh_peer_public_key.substr(0, 128));
    } catch (const KorvError& e) {
        ku::printf(e.what());
        ku::printf("Failed to get shared key");
        return std::nullopt;
    }
    LinkResponse ch = session.send_cmd("ecdh_chanllenge", {});
    if (!ch.status.is_ok()) {
        ku::printf("Failed to get challenge ack");
        // The chip signs the challenge with its root key; one without that key refuses.
        ku::printf("Error: the chip refused the secure channel challenge, ", ch.status.text(),
                   ": it has no root key to sign the challenge with (the efuse channel needs a "
                   "chip with a root key, and its public key as root_public_key in keys.toml)");
        return std::nullopt;
    }
    ku::printf("challenge data");
    ku::printf(ku::bytearray_to_hexstr(ch.data));
    // The channel is handed out only after this check, so a caller holding one has a verified key.
    if (!verify_challenge(channel, ch.data)) {
        ku::printf("Failed to verify challenge");
        return std::nullopt;
    }
    return channel;
}

}  // namespace efuse
