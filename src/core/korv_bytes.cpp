// Fixed-width conversions and hex checks.
#include "core/korv_bytes.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/text_util.h"

namespace korv_utils {
namespace {

// Converts between integers, hex text and byte strings with no shared state, so calls can come in
// any order. The hex functions rest on hex_digit, whose -1 marks a non-digit: the checks turn it
// into false, the converters into a KorvError. The 2- and 4-byte writers build the bytes in one
// helper per width and differ only in byte order, while reading bytes back as a number is
// big-endian.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The empty test is needed because all_of is true for an empty range.
bool all_hex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; });
}

Bytes two_bytes(std::int64_t value, bool little) {
    if (value < 0 || value > 0xFFFF) {
        throw KorvError("Value " + std::to_string(value) + " does not fit in 2 bytes");
    }
    // 0x1234 splits into lo 0x34 and hi 0x12, giving 34 12 little-endian and 12 34 big-endian.
    auto lo = static_cast<std::uint8_t>(value & 0xFF);
    auto hi = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    return little ? Bytes{lo, hi} : Bytes{hi, lo};
}

Bytes four_bytes_l(std::int64_t value) {
    // Through unsigned, -2 becomes FE FF FF FF; bits above the low 32 are dropped without an
    // error.
    auto v = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

bool is_hex(std::string_view text) {
    std::string stripped = replace_all(std::string(text), "0x", "");
    std::string_view rest = trim(stripped);
    // The sign is looked for after "0x" is gone, so "-0x1f" passes as "1f". Only one sign is taken
    // off: "--1" fails.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        rest.remove_prefix(1);
    }
    return all_hex(rest);
}

bool verify_hex_num(std::string_view text) {
    return all_hex(text);
}

bool hexstr_to_dec(std::string_view text) {
    return text == "partition" || is_hex(text);
}

Bytes hexstr_to_bytearray(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    // The text may be key material: errors name positions, never the text.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A blank is skipped only between pairs: "0a 1B" works, "0 a" throws at position 1.
        if (text[i] == ' ' && high < 0) {
            continue;
        }
        int d = hex_digit(text[i]);
        if (d < 0) {
            throw KorvError("Invalid hex text: non-hex character at position " + std::to_string(i));
        }
        if (high < 0) {
            high = d;
        } else {
            // The first digit of a pair is the high half: '1' then 'B' gives 1 << 4 | 11 = 0x1B.
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) {
        throw KorvError("Invalid hex text: odd number of hex digits");
    }
    return out;
}

std::uint64_t hexstr_to_int(std::string_view text) {
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    if (!all_hex(digits)) {
        throw KorvError("Not a hex number: '" + std::string(text) + "'");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        // Tested before the shift, which would otherwise push the top four bits out unnoticed.
        // Leading zeros keep value at 0, so long but small numbers still pass.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            throw KorvError("Hex number too large: '" + std::string(text) + "'");
        }
        value = value << 4 | static_cast<std::uint64_t>(hex_digit(c));
    }
    return value;
}

Bytes int_to_2bytearray_l(std::int64_t value) {
    return two_bytes(value, true);
}

Bytes int_to_2bytearray_b(std::int64_t value) {
    return two_bytes(value, false);
}

Bytes int_to_4bytearray_l(std::int64_t value) {
    return four_bytes_l(value);
}

Bytes int_to_4bytearray_b(std::int64_t value) {
    return bytearray_reverse(four_bytes_l(value));
}

Bytes bytearray_reverse(const Bytes& data) {
    return Bytes(data.rbegin(), data.rend());
}

std::uint64_t bytearray_to_int(const Bytes& data) {
    if (data.empty() || data.size() > 8) {
        throw KorvError("Cannot read " + std::to_string(data.size()) + " bytes as a number");
    }
    std::uint64_t value = 0;
    for (std::uint8_t b : data) {
        value = value << 8 | b;
    }
    return value;
}

Bytes string_to_bytearray(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes fill_to_16(const Bytes& data) {
    Bytes out = data;
    // Rounds up in whole blocks: 17 gives 32 / 16 * 16 = 32, 16 gives 31 / 16 * 16 = 16, and 0
    // stays 0.
    out.resize((data.size() + 15) / 16 * 16, 0);
    return out;
}

}  // namespace korv_utils
