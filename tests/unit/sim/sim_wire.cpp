// Host-side test helpers for the simulated chip.
#include "unit/sim/sim_wire.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include "sim/mkimage.h"

namespace simtest {

using korvsim::get_le32;
using korvsim::put_le32;

Bytes cmd(std::uint8_t id, const Bytes& payload, bool checksum) {
    // Sized once and filled in place: appending to a 4-byte vector trips g++ 12's -Warray-bounds
    // at -O2.
    Bytes frame(4 + payload.size());
    // Byte 1 is left at zero here and filled only when a checksum is wanted. The length goes low
    // byte first into 16 bits, so a payload must stay below 65536 bytes.
    frame[0] = id;
    frame[2] = static_cast<std::uint8_t>(payload.size());
    frame[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    if (checksum) {
        unsigned sum = 0;
        // Starts at 2 so the sum covers the length bytes and the payload, not the id. Payload
        // {0xFF, 0x02} gives 2 + 0 + 0xFF + 2 = 0x103, stored as 0x03.
        for (std::size_t i = 2; i < frame.size(); ++i) {
            sum += frame[i];
        }
        frame[1] = static_cast<std::uint8_t>(sum);
    }
    return frame;
}

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto v : values) {
        korvsim::append_le32(out, v);
    }
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes fl(std::uint16_t code) {
    return {'F', 'L', static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8)};
}

// Empty data still yields four bytes, OK plus a zero length, which does not compare equal to ok().
Bytes response(const Bytes& data) {
    return cat({'O', 'K', static_cast<std::uint8_t>(data.size()),
                static_cast<std::uint8_t>(data.size() >> 8)},
               data);
}

bool rom_response(std::uint8_t id) {
    return id == 0x05 || id == 0x10 || id == 0x17;
}

Bytes load_image(const Transact& transact, const korvsim::ChipTraits& traits, const Bytes& image,
                 bool is_signed, bool is_encrypted) {
    std::size_t pos = 0;
    // Each call consumes the next len bytes, so the order of sends must match the image layout,
    // and the image must still hold that many bytes.
    auto send = [&](std::uint8_t id, std::size_t len) {
        Bytes chunk(image.begin() + pos, image.begin() + pos + len);
        pos += len;
        return transact(cmd(id, chunk, false));
    };
    Bytes answer = send(0x11, traits.header_len);
    std::uint32_t segments = get_le32(image, traits.segcnt_offset);
    // The sizes mirror secure_image: 68 is the 64-byte public key plus CRC, 72 is length word,
    // 64-byte signature and CRC, and 20 below is IV plus CRC.
    if (answer == ok() && is_signed) {
        answer = send(0x12, 68);
        answer = answer == ok() ? send(0x14, 72) : answer;
    }
    if (answer == ok() && is_encrypted) {
        answer = send(0x16, 20);
    }
    for (std::uint32_t s = 0; answer == ok() && s < segments; ++s) {
        answer = send(0x17, 16);
        if (answer.size() != 20 || answer[0] != 'O') {
            return answer;
        }
        // The length is taken from the chip's answer, after its 4-byte prefix, because the header
        // in an encrypted image is ciphertext.
        std::uint32_t len = get_le32(Bytes(answer.begin() + 4, answer.end()), 4);
        // Encrypted data is stored in whole AES blocks, so a length of 20 means 32 bytes to send.
        len = is_encrypted ? (len + 15) / 16 * 16 : len;
        answer = ok();
        for (std::uint32_t sent = 0; answer == ok() && sent < len;) {
            // 4080 is 255 AES blocks, so full chunks never split one. A length of 10000 goes out
            // as 4080, 4080 and 1840.
            std::uint32_t chunk = std::min<std::uint32_t>(4080, len - sent);
            answer = send(0x18, chunk);
            sent += chunk;
        }
    }
    return answer == ok() ? transact(cmd(0x19, {}, false)) : answer;
}

Bytes secure_image(const Bytes& plain, const korvsim::ChipTraits& traits,
                   const korvsim::EcKey* sign_key, const Bytes& aes_key, const Bytes& iv) {
    Bytes header(plain.begin(), plain.begin() + traits.header_len);
    Bytes body(plain.begin() + traits.header_len, plain.end());
    // Zero padding comes before encryption, signing and hashing, so all three work on the same
    // whole blocks.
    body.resize((body.size() + 15) / 16 * 16, 0);
    Bytes iv_block;
    if (!aes_key.empty()) {
        iv_block = iv;
        korvsim::append_le32(iv_block, korvsim::crc32(iv));
        body = *korvsim::AesCbc(aes_key, iv, true).update(body);
    }
    std::uint32_t flags = get_le32(header, traits.flag_offset);
    flags |= (aes_key.empty() ? 0u : 0x4u) | (sign_key ? 0x1u : 0u);
    put_le32(header, traits.flag_offset, flags);
    Bytes blocks;
    if (sign_key) {
        Bytes xy = sign_key->public_xy();
        blocks = xy;
        korvsim::append_le32(blocks, korvsim::crc32(xy));
        Bytes sig = words({64});
        // The signature covers the IV block and the body as sent, after any encryption; the header
        // is not signed.
        sig = cat(sig, sign_key->sign(cat(iv_block, body)));
        korvsim::append_le32(sig, korvsim::crc32(sig));
        blocks = cat(blocks, sig);
    }
    blocks = cat(blocks, iv_block);
    Bytes hash_input = body;
    if (traits.hash_covers_iv) {
        // An encrypted but unsigned image hashes the IV block alone; otherwise the body is
        // included.
        hash_input = cat(iv_block, (sign_key || aes_key.empty()) ? body : Bytes());
    }
    Bytes hash = korvsim::sha256(hash_input);
    std::copy(hash.begin(), hash.end(), header.begin() + traits.hash_offset);
    put_le32(header, traits.segcnt_offset, 1);
    // Computed last because it covers the header bytes before crc_offset; changing one of those
    // afterwards would invalidate it.
    put_le32(header, traits.crc_offset, korvsim::crc32(header.data(), traits.crc_offset));
    return cat(cat(header, blocks), body);
}

Bytes placeholder_image(const char* chip) {
    korvsim::ImageSpec spec;
    spec.chip = chip;
    spec.segments.push_back({korvsim::kLoaderLoadAddr, korvsim::idle_loop_code(0x22010000, 0)});
    return korvsim::build_ram_image(spec);
}

std::string generate_key_pem() {
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data pointer refers to the BIO's own buffer, so the text is copied before BIO_free.
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

}  // namespace simtest
