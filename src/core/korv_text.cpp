// Text forms that need more than a one-liner: hex of byte strings and doubles.
#include <fmt/format.h>

#include "core/korv_text.h"

namespace korv_utils {

std::string bytearray_to_hexstr(const Bytes& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

namespace detail {

std::string double_text(double value) {
    std::string text = fmt::format("{}", value);
    // Whole numbers keep a ".0" so a measured figure never reads as a count.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace detail
}  // namespace korv_utils
