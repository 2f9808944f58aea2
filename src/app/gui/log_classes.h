// The colour classes of the log view and the text normalisation of the log sink.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desk {

// Tested in this order; the first class whose substrings occur (case-insensitively) wins.
enum class LogClass { error, success, warning, info, plain };

LogClass classify_log_text(std::string_view text);

// CR LF pairs become LF, every run of LFs one LF; nullopt when nothing but white space is left.
std::optional<std::string> normalise_log_text(std::string_view text);

}  // namespace desk
