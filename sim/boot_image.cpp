// RAM image load checks of the simulated boot ROM.
#include "sim/boot_image.h"

#include "sim/sim_chip.h"

namespace korvsim {

namespace {

// Both flags are read from the header itself: the first skips its CRC in load_header, the second
// skips the image hash in check, and there only for an unsigned image.
constexpr std::uint32_t kFlagCrcIgnore = 1u << 16;
constexpr std::uint32_t kFlagHashIgnore = 1u << 17;
constexpr std::uint32_t kMaxSegments = 32;
constexpr std::uint32_t kMaxSegmentLen = 256 * 1024;

// The CRC is stored little-endian right behind the len bytes it covers. Data too short to hold
// both counts as a mismatch, so nothing is read past the end.
bool crc_matches(const Bytes& data, std::size_t len) {
    return data.size() >= len + 4 && crc32(data.data(), len) == get_le32(data, len);
}

// RAM a segment may be loaded into: the code RAM behind the load address.
bool ram_window(std::uint32_t dest, std::uint32_t len) {
    // The window is 0x22010000 up to but excluding 0x22050000. Comparing len with the room left,
    // instead of adding it to dest, avoids 32-bit wraparound: dest 0x2204F000 leaves 0x1000 bytes.
    constexpr std::uint32_t kStart = 0x22010000;
    constexpr std::uint32_t kEnd = kStart + kMaxSegmentLen;
    return dest >= kStart && dest < kEnd && len <= kEnd - dest;
}

}  // namespace

std::uint32_t BootImage::flag_word() const {
    return get_le32(_header, _chip.traits().flag_offset);
}

// Gate at the start of the later load steps and of check: an empty result means the step is due. A
// refusal leaves _stage as it was, so a step sent out of order does not lose the load.
std::optional<Reply> BootImage::expect(Stage stage) const {
    if (_stage == Stage::idle) {
        return fail_reply(code::header_not_loaded);
    }
    if (_stage != stage) {
        return fail_reply(code::cmd_seq);
    }
    return std::nullopt;
}

Reply BootImage::load_header(const Bytes& payload) {
    const ChipTraits& traits = _chip.traits();
    // A new header abandons the load in progress even if it is then refused. The stage leaves idle
    // again only at the end, so no step can build on a half-accepted header.
    _stage = Stage::idle;
    if (payload.size() != traits.header_len) {
        return fail_reply(code::header_len);
    }
    if (payload[0] != 'K' || payload[1] != 'V' || payload[2] != 'N' || payload[3] != 'P') {
        return fail_reply(code::header_magic);
    }
    _header = payload;
    std::uint32_t flags = flag_word();
    if ((flags & kFlagCrcIgnore) == 0 && !crc_matches(payload, traits.crc_offset)) {
        return fail_reply(code::header_crc);
    }
    const SecurityConfig& security = _chip.config().security;
    // Bits 0 and 1 carry the signature type, bits 2 and 3 the encryption type; a nonzero value in
    // either pair counts. Both must agree with the chip in both directions, so a plain image is
    // refused on an encrypting chip too.
    _signed = (flags & 0x3) != 0;
    _encrypted = (flags & 0xC) != 0;
    if (_encrypted != (security.encrypt_type != 0)) {
        return fail_reply(code::encrypt_notfit);
    }
    if (_signed != (security.sign_type != 0)) {
        return fail_reply(code::sign_notfit);
    }
    _segments_left = get_le32(payload, traits.segcnt_offset);
    if (_segments_left == 0 || _segments_left > kMaxSegments) {
        return fail_reply(code::segment_cnt);
    }
    // Remains of an earlier load must go: old bytes would enter the hash, and a leftover cipher
    // would decrypt the segments of a plain image, which does not pass through load_aes_iv.
    _body.clear();
    _iv_block.clear();
    _cipher.reset();
    _stage = _signed ? Stage::public_key : after_signature();
    return ok_reply();
}

Reply BootImage::load_public_key(const Bytes& payload) {
    if (auto refusal = expect(Stage::public_key)) {
        return *refusal;
    }
    if (payload.size() != 68) {
        return fail_reply(code::pk_len);
    }
    if (!crc_matches(payload, 64)) {
        return fail_reply(code::pk_crc);
    }
    _public_key.assign(payload.begin(), payload.begin() + 64);
    // With no key configured any public key is accepted. A refused key leaves the stage at
    // public_key, so another one can follow without a new header.
    const Bytes& allowed = _chip.config().security.image_pubkey;
    if (!allowed.empty() && sha256(allowed) != sha256(_public_key)) {
        return fail_reply(code::pk_hash);
    }
    _stage = Stage::signature;
    return ok_reply();
}

Reply BootImage::load_signature(const Bytes& payload) {
    if (auto refusal = expect(Stage::signature)) {
        return *refusal;
    }
    // Layout: a 4-byte length that must be 64, the 64 signature bytes, then a CRC over those first
    // 68 bytes.
    if (payload.size() != 72 || get_le32(payload, 0) != 64) {
        return fail_reply(code::signature_len);
    }
    if (!crc_matches(payload, 68)) {
        return fail_reply(code::signature_crc);
    }
    _signature.assign(payload.begin() + 4, payload.begin() + 68);
    _stage = after_signature();
    return ok_reply();
}

Reply BootImage::load_aes_iv(const Bytes& payload) {
    if (auto refusal = expect(Stage::aes_iv)) {
        return *refusal;
    }
    if (payload.size() != 20) {
        return fail_reply(code::aes_iv_len);
    }
    if (!crc_matches(payload, 16)) {
        return fail_reply(code::aes_iv_crc);
    }
    const Bytes& key = _chip.config().security.aes_key;
    if (key.empty()) {
        return fail_reply(code::image_dec);
    }
    // One cipher serves the rest of the image. Segment headers and data pass through it in the
    // order received, so its chaining state runs on across segment borders.
    _cipher = std::make_unique<AesCbc>(key, Bytes(payload.begin(), payload.begin() + 16), false);
    // The whole 20 bytes are kept, CRC included, because hash_input and the signature check work
    // on the block as it was received.
    _iv_block = payload;
    _stage = Stage::seg_header;
    return ok_reply();
}

Reply BootImage::load_segment_header(const Bytes& payload) {
    if (auto refusal = expect(Stage::seg_header)) {
        return *refusal;
    }
    if (payload.size() != 16) {
        return fail_reply(code::section_header_len);
    }
    // The body collects the bytes as received, before decryption, since hash and signature cover
    // the cipher text.
    _body.insert(_body.end(), payload.begin(), payload.end());
    auto plain = _cipher ? _cipher->update(payload) : std::optional<Bytes>(payload);
    if (!plain) {
        return fail_reply(code::section_data_dec);
    }
    if (!crc_matches(*plain, 12)) {
        return fail_reply(code::section_header_crc);
    }
    _seg_dest = get_le32(*plain, 0);
    _seg_len = get_le32(*plain, 4);
    if (_seg_len == 0 || _seg_len > kMaxSegmentLen) {
        return fail_reply(code::section_data_len);
    }
    if (!ram_window(_seg_dest, _seg_len)) {
        return fail_reply(code::section_header_dst);
    }
    // An encrypted segment arrives padded to whole 16-byte blocks: a _seg_len of 20 makes 32 bytes
    // on the wire, while a plain one stays at 20.
    _seg_expected = _cipher ? (_seg_len + 15) / 16 * 16 : _seg_len;
    _seg_received = 0;
    _stage = Stage::seg_data;
    // The host gets the decrypted header back, so it can see the destination and length of an
    // encrypted segment.
    return data_reply(*plain);
}

Reply BootImage::load_segment_data(const Bytes& payload) {
    if (auto refusal = expect(Stage::seg_data)) {
        return *refusal;
    }
    // _seg_received does not exceed _seg_expected, so the subtraction cannot wrap. One payload may
    // not run over into the next segment's header.
    if (payload.empty() || payload.size() > _seg_expected - _seg_received) {
        return fail_reply(code::section_data_tlen);
    }
    auto plain = _cipher ? _cipher->update(payload) : std::optional<Bytes>(payload);
    if (!plain) {
        return fail_reply(code::section_data_dec);
    }
    _body.insert(_body.end(), payload.begin(), payload.end());
    // Padding is hashed but not written to RAM. With _seg_len 20 sent as two blocks of 16, the
    // second writes 4 bytes and drops 12. The condition also keeps the subtraction below from
    // wrapping.
    if (_seg_received < _seg_len) {
        std::size_t keep = std::min<std::size_t>(plain->size(), _seg_len - _seg_received);
        _chip.ram_write(_seg_dest + _seg_received, Bytes(plain->begin(), plain->begin() + keep));
    }
    _seg_received += static_cast<std::uint32_t>(payload.size());
    if (_seg_received == _seg_expected) {
        // The last segment leads to loaded, the one stage in which check does its work; otherwise
        // the next segment header is due.
        _stage = --_segments_left > 0 ? Stage::seg_header : Stage::loaded;
    }
    return ok_reply();
}

// Chips with the 176- and 240-byte headers hash the IV block first, and an image that is
// encrypted but not signed only through its IV block; the 256-byte family hashes the body.
Bytes BootImage::hash_input() const {
    // Without hash_covers_iv the IV block stays out of the hash, even for an encrypted image.
    if (!_chip.traits().hash_covers_iv) {
        return _body;
    }
    Bytes input = _iv_block;
    if (_signed || !_encrypted) {
        input.insert(input.end(), _body.begin(), _body.end());
    }
    return input;
}

Reply BootImage::check() {
    if (auto refusal = expect(Stage::loaded)) {
        // A load that has begun but is not complete answers halfbaked instead of the sequence
        // error. Repeating check after a success gets this too, but the stage stays checked and
        // the image can still run.
        return _stage == Stage::idle ? *refusal : fail_reply(code::halfbaked);
    }
    std::uint32_t hash_at = _chip.traits().hash_offset;
    bool hash_ignored = (flag_word() & kFlagHashIgnore) != 0 && !_signed;
    if (!hash_ignored &&
        sha256(hash_input()) != Bytes(_header.begin() + hash_at, _header.begin() + hash_at + 32)) {
        // A failed hash or signature ends the load; the host has to start again with the boot
        // header.
        _stage = Stage::idle;
        return fail_reply(code::image_hash);
    }
    if (_signed) {
        // The signed data is the IV block followed by the body, whatever hash_covers_iv says. For
        // a plain image the IV block is empty, which leaves the body alone.
        Bytes data = _iv_block;
        data.insert(data.end(), _body.begin(), _body.end());
        Bytes r(_signature.begin(), _signature.begin() + 32);
        Bytes s(_signature.begin() + 32, _signature.end());
        if (!ecdsa_verify_p256(_public_key, data, r, s)) {
            _stage = Stage::idle;
            return fail_reply(code::image_sign);
        }
    }
    _stage = Stage::checked;
    return ok_reply();
}

}  // namespace korvsim
