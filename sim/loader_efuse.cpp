// Efuse, MAC address and secure channel commands of the simulated flash loader.
#include "sim/flash_loader.h"
#include "sim/sim_chip.h"

namespace korvsim {

namespace {

// Block writes of the kr530mx and kr532rt revision a1 end in a CRC-32 over the frame length,
// the address and the plain data.
bool efuse_crc_ok(std::size_t payload_len, std::uint32_t addr, const Bytes& plain,
                  std::uint32_t crc) {
    // payload_len is the full payload, counting the address and the CRC itself. For a plain write
    // of 4 data bytes it is 4 + 4 + 4 = 12, so the covered bytes begin with 0C 00. In a secure
    // write it counts the encrypted data, while `plain` is the decrypted text.
    Bytes covered;
    append_le16(covered, static_cast<std::uint16_t>(payload_len));
    append_le32(covered, addr);
    covered.insert(covered.end(), plain.begin(), plain.end());
    return korvsim::crc32(covered) == crc;
}

}  // namespace

// Shared by the plain and the secure write. The steps build on each other: the length test makes
// the slicing valid, decryption comes before the CRC because the CRC covers plain data, and the
// range is tested with the decrypted length. A refusal at any step leaves the efuse as it was.
Reply FlashLoader::efuse_store(const Bytes& p, bool secure) {
    bool with_crc = _chip.traits().efuse_crc_on_a1 && _chip.config().revision == "a1";
    std::size_t tail = with_crc ? 4 : 0;
    std::uint32_t addr;
    // At least one data byte has to remain between address and CRC: the shortest payload is 5
    // bytes without the CRC and 9 with it.
    if (!payload_words(p, &addr, 1, true) || p.size() <= 4 + tail) {
        return fail_reply(code::efuse_write_para);
    }
    Bytes data(p.begin() + 4, p.end() - static_cast<std::ptrdiff_t>(tail));
    if (secure) {
        // An empty key means that no ecdh_get_pk has succeeded yet, or that the latest one was
        // refused.
        if (_channel_key.empty()) {
            return fail_reply(code::ecdh_shared_key);
        }
        auto plain = aes_cbc(_channel_key, data, false);
        if (!plain) {
            return fail_reply(code::ecdh_decrypt);
        }
        data = *plain;
    }
    if (with_crc && !efuse_crc_ok(p.size(), addr, data, get_le32(p, p.size() - 4))) {
        return fail_reply(code::efuse_write);
    }
    if (!_chip.efuse().in_range(addr, static_cast<std::uint32_t>(data.size()))) {
        return fail_reply(code::efuse_write_addr);
    }
    // Placed after the CRC check and before programming, so that a change made to the data here
    // reaches the efuse instead of being refused as a bad CRC.
    _chip.faults().weaken(secure ? "efuse_security_write" : "efuse_write", addr, data);
    _chip.efuse().program(addr, data);
    return ok_reply();
}

Reply FlashLoader::efuse_write(const Bytes& p) {
    return efuse_store(p, false);
}

// A chip type without secure efuse answers as it would to an unknown command.
Reply FlashLoader::efuse_security_write(const Bytes& p) {
    return _chip.traits().secure_efuse ? efuse_store(p, true) : fail_reply(code::cmd_id);
}

Reply FlashLoader::efuse_read(const Bytes& p) {
    std::uint32_t w[2];
    if (!payload_words(p, w, 2)) {
        return fail_reply(code::efuse_read_para);
    }
    if (!_chip.efuse().in_range(w[0], w[1])) {
        return fail_reply(code::efuse_read_addr);
    }
    return data_reply(_chip.efuse().read(w[0], w[1]));
}

// Lets efuse_read do the parsing and the range check, then encrypts its data with the channel key.
Reply FlashLoader::efuse_security_read(const Bytes& p) {
    if (!_chip.traits().secure_efuse) {
        return fail_reply(code::cmd_id);
    }
    if (_channel_key.empty()) {
        return fail_reply(code::ecdh_shared_key);
    }
    Reply plain = efuse_read(p);
    // A refusal is passed on as it is, unencrypted, so the host sees the same error codes as for a
    // plain read.
    if (plain.now[0] != 'O') {
        return plain;
    }
    // The first 4 bytes of an OK answer precede the data; they are cut off here, and data_reply
    // puts a new head before the encrypted data.
    auto sealed = aes_cbc(_channel_key, Bytes(plain.now.begin() + 4, plain.now.end()), true);
    return sealed ? data_reply(*sealed) : fail_reply(code::ecdh_encrypt);
}

Reply FlashLoader::efuse_read_mac(const Bytes& p) {
    if (!p.empty()) {
        return fail_reply(code::cmd_len);
    }
    Bytes mac = _chip.efuse().mac();
    // Brings the stored address to the length this chip type reports, with zeros at the end if it
    // is shorter. The CRC covers the padded form: a 6-byte address gives 10 bytes of data, an
    // 8-byte one 12.
    mac.resize(_chip.traits().mac_len, 0);
    Bytes data = mac;
    append_le32(data, korvsim::crc32(mac));
    return data_reply(data);
}

// The length must match exactly; nothing is padded here, unlike in the read.
Reply FlashLoader::efuse_write_mac(const Bytes& p) {
    if (p.size() != _chip.traits().mac_len) {
        return fail_reply(code::efuse_write_mac);
    }
    _chip.efuse().set_mac(p);
    return ok_reply();
}

Reply FlashLoader::ecdh_get_pk(const Bytes& p) {
    if (!_chip.traits().secure_efuse) {
        return fail_reply(code::cmd_id);
    }
    // The old key goes before the new one is checked, so after a refused public key the secure
    // commands fail until another exchange succeeds.
    _channel_key.clear();
    // The host's P-256 point as X and Y, 32 bytes each, without a format byte in front.
    if (p.size() != 64) {
        return fail_reply(code::ecdh_para);
    }
    _ecdh_key = EcKey::generate();
    auto secret = _ecdh_key->shared_secret(p);
    if (!secret) {
        return fail_reply(code::ecdh_para);
    }
    // The channel uses AES-128: the first 16 bytes of the shared secret are the key. The host
    // derives the same key from the public point in the answer, which belongs to a key pair made
    // for this exchange.
    _channel_key.assign(secret->begin(), secret->begin() + 16);
    return data_reply(_ecdh_key->public_xy());
}

// Challenge: 32 random bytes sent encrypted with the channel key, signed in the clear by the
// root key, so the host learns that the chip holds both.
Reply FlashLoader::ecdh_challenge(const Bytes& p) {
    if (!_chip.traits().secure_efuse) {
        return fail_reply(code::cmd_id);
    }
    if (!p.empty()) {
        return fail_reply(code::cmd_len);
    }
    if (_channel_key.empty()) {
        return fail_reply(code::ecdh_shared_key);
    }
    // Without a root key in the configuration the PEM text does not parse, and the challenge ends
    // here while the rest of the secure channel works on.
    auto root = EcKey::from_pem(_chip.config().security.root_key_pem);
    if (!root) {
        return fail_reply(code::ecdh_private_key);
    }
    Bytes challenge = random_bytes(32);
    auto sealed = aes_cbc(_channel_key, challenge, true);
    if (!sealed) {
        return fail_reply(code::ecdh_encrypt);
    }
    Bytes signature = root->sign(challenge);
    sealed->insert(sealed->end(), signature.begin(), signature.end());
    return data_reply(*sealed);
}

}  // namespace korvsim
