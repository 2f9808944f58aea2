// What one command frame makes the chip send back, in the stream form of acknowledgements and
// responses ("OK", "PD", "FL" + 16-bit code, or "OK" + 16-bit length + data).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/bytes.h"

namespace korvsim {

// Describes an answer without sending it: a command handler returns a Reply and SimChip decides
// when its bytes go out or into the mailbox. The helper functions build the immediate forms, with
// busy_ms left at 0. For longer work a handler fills in busy_ms and after; on the serial line
// SimChip then repeats now until the work ends and finishes with after, while a mailbox gets just
// after. When none is set, the byte fields are ignored.
struct Reply {
    Bytes now;                  // sent at once
    std::uint32_t busy_ms = 0;  // work still running: "PD" until it ends, then `after`
    // Read when busy_ms is above 0; otherwise now is the whole answer.
    Bytes after;
    bool none = false;  // the command gets no answer at all
};

// Takes the bytes by value and moves them in, so callers can hand over a temporary without a copy.
inline Reply bytes_reply(Bytes now) {
    Reply reply;
    reply.now = std::move(now);
    return reply;
}

inline Reply ok_reply() {
    return bytes_reply({'O', 'K'});
}

// The code follows the two letters low byte first: 0x0102 is sent as 'F', 'L', 0x02, 0x01.
inline Reply fail_reply(std::uint16_t code) {
    return bytes_reply(
        {'F', 'L', static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8)});
}

inline Reply data_reply(const Bytes& data) {
    // Sized once and filled in place: appending to a 4-byte vector trips a false array-bounds
    // warning of g++ 12 at -O3.
    Bytes now(4 + data.size());
    now[0] = 'O';
    now[1] = 'K';
    // The length goes low byte first: 300 bytes (0x012c) give 0x2c, 0x01. Two bytes hold at most
    // 65535, so data must not be longer than that.
    now[2] = static_cast<std::uint8_t>(data.size());
    now[3] = static_cast<std::uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), now.begin() + 4);
    return bytes_reply(std::move(now));
}

// Differs from an empty Reply, for which SimChip would still queue an answer of zero bytes and
// report it to the observer.
inline Reply no_reply() {
    Reply reply;
    reply.none = true;
    return reply;
}

// Chip status codes the simulated firmware uses.
namespace code {
// The high byte groups the codes: 0x00 flash, 0x01 command frames, 0x02 boot images, 0x03
// password, 0x04 efuse, 0x05 memory, 0x06 ECDH. The numbers have gaps, so each value is written
// out instead of being counted up.
inline constexpr std::uint16_t flash_erase_para = 0x0002;
inline constexpr std::uint16_t flash_erase = 0x0003;
inline constexpr std::uint16_t flash_write_para = 0x0004;
inline constexpr std::uint16_t flash_write_addr = 0x0005;
inline constexpr std::uint16_t flash_write = 0x0006;
inline constexpr std::uint16_t flash_set_para = 0x0008;
inline constexpr std::uint16_t read_status_reg = 0x0009;
inline constexpr std::uint16_t write_status_reg = 0x000a;
inline constexpr std::uint16_t decompress_write = 0x000b;
inline constexpr std::uint16_t write_xz = 0x000c;
inline constexpr std::uint16_t switch_bank = 0x000d;
inline constexpr std::uint16_t cmd_id = 0x0101;
// SimChip itself answers with this code, before any handler sees the frame, when a serial frame
// exceeds the payload limit or a mailbox frame has an unusable length.
inline constexpr std::uint16_t cmd_len = 0x0102;
inline constexpr std::uint16_t cmd_crc = 0x0103;
inline constexpr std::uint16_t cmd_seq = 0x0104;
inline constexpr std::uint16_t header_len = 0x0201;
inline constexpr std::uint16_t header_not_loaded = 0x0202;
inline constexpr std::uint16_t header_magic = 0x0203;
inline constexpr std::uint16_t header_crc = 0x0204;
inline constexpr std::uint16_t encrypt_notfit = 0x0205;
inline constexpr std::uint16_t sign_notfit = 0x0206;
inline constexpr std::uint16_t segment_cnt = 0x0207;
inline constexpr std::uint16_t aes_iv_len = 0x0208;
inline constexpr std::uint16_t aes_iv_crc = 0x0209;
inline constexpr std::uint16_t pk_len = 0x020a;
inline constexpr std::uint16_t pk_crc = 0x020b;
inline constexpr std::uint16_t pk_hash = 0x020c;
inline constexpr std::uint16_t signature_len = 0x020d;
inline constexpr std::uint16_t signature_crc = 0x020e;
inline constexpr std::uint16_t section_header_len = 0x020f;
inline constexpr std::uint16_t section_header_crc = 0x0210;
inline constexpr std::uint16_t section_header_dst = 0x0211;
inline constexpr std::uint16_t section_data_len = 0x0212;
inline constexpr std::uint16_t section_data_dec = 0x0213;
inline constexpr std::uint16_t section_data_tlen = 0x0214;
inline constexpr std::uint16_t halfbaked = 0x0216;
inline constexpr std::uint16_t image_hash = 0x0217;
inline constexpr std::uint16_t image_sign = 0x0219;
inline constexpr std::uint16_t image_dec = 0x021a;
inline constexpr std::uint16_t password_error = 0x0303;
inline constexpr std::uint16_t efuse_write_para = 0x0401;
inline constexpr std::uint16_t efuse_write_addr = 0x0402;
inline constexpr std::uint16_t efuse_write = 0x0403;
inline constexpr std::uint16_t efuse_read_para = 0x0404;
inline constexpr std::uint16_t efuse_read_addr = 0x0405;
inline constexpr std::uint16_t efuse_write_mac = 0x0408;
inline constexpr std::uint16_t memory_write_para = 0x0501;
inline constexpr std::uint16_t memory_read_para = 0x0504;
inline constexpr std::uint16_t memory_read_addr = 0x0505;
inline constexpr std::uint16_t ecdh_para = 0x0601;
inline constexpr std::uint16_t ecdh_private_key = 0x0602;
inline constexpr std::uint16_t ecdh_shared_key = 0x0603;
inline constexpr std::uint16_t ecdh_decrypt = 0x0605;
inline constexpr std::uint16_t ecdh_encrypt = 0x0606;
inline constexpr std::uint16_t password_need = 0x0a02;
}  // namespace code

}  // namespace korvsim
