// Text forms of values as the log output shows them: numbers in decimal, errors by their message,
// paths unquoted, byte strings as lower-case hex, absent optionals and null texts as "None",
// everything else as streamed.
#pragma once

#include <concepts>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/bytes.h"

namespace korv_utils {

// Lower-case hex of the bytes, two digits per byte, no separators ("" for no bytes).
std::string bytearray_to_hexstr(const Bytes& data);

namespace detail {

// A double as its shortest round-trip form, with ".0" added to whole numbers ("1.0", "0.25").
std::string double_text(double value);

template <typename T>
void append_text(std::string& out, const T& value);

template <typename T>
void append_optional(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_text(out, *value);
    } else {
        out += "None";
    }
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
void append_text(std::string& out, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
        out += value != nullptr ? value : "None";
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        out += std::string_view(value);
    } else if constexpr (std::is_same_v<V, bool>) {
        out += value ? "True" : "False";
    } else if constexpr (std::is_same_v<V, char>) {
        out += value;
    } else if constexpr (std::is_integral_v<V>) {
        out += std::to_string(
            static_cast<std::conditional_t<std::is_signed_v<V>, long long, unsigned long long>>(
                value));
    } else if constexpr (std::is_floating_point_v<V>) {
        out += double_text(static_cast<double>(value));
    } else if constexpr (std::is_base_of_v<std::exception, V>) {
        out += value.what();
    } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
        out += value.string();  // unquoted, unlike its operator<<
    } else if constexpr (std::is_same_v<V, Bytes>) {
        out += bytearray_to_hexstr(value);
    } else if constexpr (is_optional<V>::value) {
        append_optional(out, value);
    } else if constexpr (std::is_enum_v<V>) {
        out += std::to_string(static_cast<long long>(value));
    } else {
        static_assert(
            requires(std::ostream & os) { os << value; },
            "printf needs a text form for this type (operator<<)");
        std::ostringstream os;
        os << value;
        out += os.str();
    }
}

}  // namespace detail

// The concatenated text forms of all values, nothing between them.
template <typename... Args>
std::string to_text(const Args&... args) {
    std::string out;
    (detail::append_text(out, args), ...);
    return out;
}

}  // namespace korv_utils
