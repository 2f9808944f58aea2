// Parsing the OpenOCD console's memory display.
#include "link/openocd_output.h"

#include <cctype>

namespace {

// What the value text leaves out before the echoed marker: the prompt "\r> " and the line ends
// before it; the one carriage return it keeps is a blank like the others.
constexpr std::size_t kPromptBeforeMarker = 6;

bool blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Digit pairs, most significant digit first; false when a character is not a digit.
bool append_hex(std::string_view digits, Bytes& out) {
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit(digits[i]);
        const int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

}  // namespace

std::string openocd_value_text(std::string_view console_text) {
    const std::string_view text = trim(console_text);
    const std::size_t colon = text.find(": ");
    const std::size_t marker = text.find(kOpenocdMarkerLine);
    if (colon == std::string_view::npos || marker == std::string_view::npos ||
        marker < colon + 2 + kPromptBeforeMarker) {
        throw openocd_no_memory(console_text);
    }
    return std::string(text.substr(colon + 2, marker - kPromptBeforeMarker - (colon + 2)));
}

Bytes parse_openocd_words(std::string_view console_text) {
    const std::string value = openocd_value_text(console_text);
    Bytes out;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find("0x", start);
        if (end == std::string::npos) {
            end = value.size();
        }
        std::string_view piece(value.data() + start, end - start);
        if (piece.find(": ") != std::string_view::npos) {
            piece.remove_prefix(std::min<std::size_t>(9, piece.size()));  // "4201c010:"
        }
        for (std::size_t at = 0; at < piece.size();) {
            std::size_t next = at;
            while (next < piece.size() && !blank(piece[next])) {
                ++next;
            }
            const std::string_view token = piece.substr(at, next - at);
            Bytes word;
            if (token.size() == 8 && append_hex(token, word)) {
                out.insert(out.end(), word.rbegin(), word.rend());
            }
            at = next + 1;
        }
        start = end + 2;
    }
    return out;
}

Bytes parse_openocd_bytes(std::string_view console_text) {
    std::string digits;
    for (char c : openocd_value_text(console_text)) {
        if (!blank(c)) {
            digits += c;
        }
    }
    Bytes out;
    if (!append_hex(digits, out)) {
        throw openocd_no_memory(console_text);
    }
    return out;
}

KorvError openocd_no_memory(std::string_view console_text) {
    return KorvError("Error: OpenOCD did not show memory contents: " +
                     std::string(trim(console_text)));
}
