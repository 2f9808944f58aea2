// Small text helpers shared by the core implementation files.
#include "core/text_util.h"

#include <cctype>

namespace korv_utils {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto first = text.find_first_not_of(kSpace);
    // Empty or all-blank text ends here; going on would hand npos to substr, which throws.
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(kSpace);
    // For "  ab " first is 2 and last is 3, so the length is 2.
    return text.substr(first, last - first + 1);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` matches everywhere without moving `pos` on, so the loop would never end.
    if (from.empty()) {
        return text;
    }
    std::string out;
    std::size_t pos = 0;
    for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out += to;
        // The search resumes behind the hit in the source text, so inserted text is never replaced
        // again: "aaa" with "aa" to "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // toupper is undefined for negative values, which a plain char above 0x7F may be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string fmt_three_digits(int value) {
    // 7 becomes "007"; 1234 keeps only its last three digits, "234".
    std::string digits = std::to_string(value % 1000);
    return std::string(3 - digits.size(), '0') + digits;
}

}  // namespace korv_utils
