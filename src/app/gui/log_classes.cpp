// Log class table and line-feed normalisation.
#include "app/gui/log_classes.h"

#include <array>
#include <utility>
#include <vector>

#include "core/text_util.h"

namespace desk {

// Prepares raw log text for the view: one function picks its colour class by searching for
// substrings, the other tidies line feeds and rejects blank text. Neither keeps state between
// calls beyond the constant table, whose order decides ties: "Retry failed" holds both "retry" and
// "fail" and is an error.
LogClass classify_log_text(std::string_view text) {
    static const std::array<std::pair<LogClass, std::vector<std::string>>, 4> table = {{
        {LogClass::error, {"err", "fail", "incorrect", "traceback", "too long", "not hex"}},
        {LogClass::success, {"succeed", "success", "finished", "complete"}},
        {LogClass::warning, {"warn", "retry"}},
        {LogClass::info,
         {"=========", "############", "programming", "handshake", "start to", "the args are"}},
    }};
    // Only the text is lowered, so the table entries must be written in lower case to match.
    const std::string lower = korv_utils::to_lower(text);
    for (const auto& [cls, needles] : table) {
        for (const auto& needle : needles) {
            if (lower.find(needle) != std::string::npos) {
                return cls;
            }
        }
    }
    return LogClass::plain;
}

std::optional<std::string> normalise_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        const char c = crlf ? '\n' : text[i];
        if (crlf) {
            ++i;
        }
        // Comparing with the output, not the input, also joins mixed endings: "a\r\n\n\r\nb"
        // becomes "a\nb". A lone CR is kept.
        if (c == '\n' && !out.empty() && out.back() == '\n') {
            continue;
        }
        out += c;
    }
    // Trimming serves only this test; the returned text keeps its indentation and its final line
    // feed.
    if (korv_utils::trim(out).empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace desk
