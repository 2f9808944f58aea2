// Fixed-width conversions between integers, hex texts and byte strings, and the hex checks.
// Conversions that can fail throw KorvError; the checks never fail. All functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/korv_error.h"
#include "core/korv_text.h"  // bytearray_to_hexstr

namespace korv_utils {

// True when the text, with every "0x" removed and surrounding blanks trimmed, reads as a hex
// number with an optional sign ("0x1A2B", "1a2b", " -ff "); false for an empty remainder.
bool is_hex(std::string_view text);
// True when the text is not empty and every character is a hex digit (no "0x", no blanks).
bool verify_hex_num(std::string_view text);
// True when the text is exactly "partition" or passes is_hex. Returns only this truth value.
bool hexstr_to_dec(std::string_view text);

// Hex digit pairs to bytes; blanks between pairs are allowed ("0a 1B"). Throws on an odd digit
// count, a non-hex character or a "0x" prefix.
Bytes hexstr_to_bytearray(std::string_view text);
// Hex text with or without a leading "0x"/"0X" to its value ("1000" and "0x1000" give 4096).
// Throws on an empty text, a non-hex character or a value above 64 bits.
std::uint64_t hexstr_to_int(std::string_view text);

// 0..65535 to two bytes, little- or big-endian; throws outside that range.
Bytes int_to_2bytearray_l(std::int64_t value);
Bytes int_to_2bytearray_b(std::int64_t value);
// The low 32 bits as four bytes (negative values give their two's complement).
Bytes int_to_4bytearray_l(std::int64_t value);
Bytes int_to_4bytearray_b(std::int64_t value);

Bytes bytearray_reverse(const Bytes& data);
// The bytes read big-endian as an unsigned number; throws when empty or longer than 8 bytes.
std::uint64_t bytearray_to_int(const Bytes& data);
// The text's bytes (UTF-8 stays UTF-8).
Bytes string_to_bytearray(std::string_view text);
// The bytes followed by zero bytes up to the next multiple of 16 (unchanged when already one).
Bytes fill_to_16(const Bytes& data);

}  // namespace korv_utils
