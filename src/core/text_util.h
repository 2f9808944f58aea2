// Small text helpers shared by the core implementation files (not part of the public API).
#pragma once

#include <string>
#include <string_view>

namespace korv_utils {

// The text without leading and trailing white space (blank, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);
// Every occurrence of `from` (non-empty) replaced by `to`, scanning left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// 0..999 as exactly three digits.
std::string fmt_three_digits(int value);

}  // namespace korv_utils
