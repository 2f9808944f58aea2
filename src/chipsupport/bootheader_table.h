// Boot header field tables: where each named field of a chip's boot header lies.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace chipsupport {

// One named field: the 32-bit little-endian word at `offset` holds it in bits pos..pos+bitlen-1.
// No field crosses a word (pos + bitlen <= 32) and offsets are multiples of 4.
struct BootHeaderField {
    std::string_view name;
    int offset;
    int pos;
    int bitlen;
};

using BootHeaderTable = std::span<const BootHeaderField>;

// The boot header entry of a chip support module: its field table and header length in bytes.
struct BootHeaderCfgKeys {
    BootHeaderTable fields;
    int bootheader_len;
};

// The field of that name, or nothing. Names are case-sensitive.
constexpr std::optional<BootHeaderField> find_field(BootHeaderTable table, std::string_view name) {
    for (const auto& f : table) {
        if (f.name == name) {
            return f;
        }
    }
    return std::nullopt;
}

// Byte places that signing, the clock block and the CRC updates rely on, all derived from the
// field table so that a table is the single description of its layout.
struct BootHeaderPlaces {
    int flashcfg_crc32;  // CRC-32 over bytes 12 .. flashcfg_crc32-1
    int clkcfg_start;    // clock area start (its magic code)
    int clkcfg_crc32;    // CRC-32 over clkcfg_start+4 .. clkcfg_crc32-1
    int flag_word;       // word holding sign, encrypt_type, key_sel, crc_ignore, hash_ignore
    int segment_count;   // img_len (176/240-byte headers) or img_len_cnt (256-byte headers)
    int hash;            // first of the 32 image hash bytes
    int crc32;           // header CRC-32 over every byte before it
};

// Places of a table built with every field these layouts name; throws KorvError when a table
// lacks one of them.
BootHeaderPlaces header_places(const BootHeaderCfgKeys& keys);

// Joins field lists at compile time, so that a chip's table can be its family's table plus
// the chip's own fields.
template <std::size_t... N>
constexpr auto join_fields(const std::array<BootHeaderField, N>&... parts) {
    std::array<BootHeaderField, (N + ...)> out{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + i), i += N), ...);
    return out;
}

// Flag word bits that loader signing sets and reads (same bits in every layout).
inline constexpr unsigned flag_sign_bit0 = 1u << 0;
inline constexpr unsigned flag_encrypt_bit0 = 1u << 2;
inline constexpr unsigned flag_key_sel_bit0 = 1u << 4;
inline constexpr unsigned flag_crc_ignore = 1u << 16;
inline constexpr unsigned flag_hash_ignore = 1u << 17;

}  // namespace chipsupport
