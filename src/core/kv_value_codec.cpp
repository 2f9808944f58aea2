// Reading and writing the value part of an INI line.
#include "core/kv_value_codec.h"

#include "core/korv_error.h"
#include "core/text_util.h"

namespace kv_codec {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool only_comment_after(std::string_view rest) {
    std::string_view t = korv_utils::trim(rest);
    return t.empty() || t.front() == '#';
}

// Expects text already trimmed and without its comment. Any comma makes a list, and empty items
// are kept: "a," gives "a" and "".
KVValue bare_value(std::string_view raw) {
    if (raw.find(',') == std::string_view::npos) {
        return std::string(raw);
    }
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (true) {
        auto comma = raw.find(',', pos);
        items.emplace_back(korv_utils::trim(raw.substr(pos, comma - pos)));
        if (comma == std::string_view::npos) {
            return items;
        }
        pos = comma + 1;
    }
}

// A matching quote closes the value only if nothing but a comment follows, so quotes inside the
// text need no escape: "a" b" reads as a" b. The returned end lies just past the closing quote.
std::optional<ParsedValue> quoted_value(std::string_view text, std::size_t open) {
    char quote = text[open];
    for (auto close = text.find(quote, open + 1); close != std::string_view::npos;
         close = text.find(quote, close + 1)) {
        if (only_comment_after(text.substr(close + 1))) {
            std::string inner(text.substr(open + 1, close - open - 1));
            // A value written as two double quotes inside other quotes means "empty".
            return ParsedValue{inner == "\"\"" ? std::string() : inner, close + 1};
        }
    }
    return std::nullopt;
}

// The empty test must come first, since front and back need at least one character. A quote in the
// middle, as in it's, can stay bare because only a leading quote opens a quoted value.
bool needs_quotes(const std::string& v) {
    return v.empty() || v.find_first_of(",#") != std::string::npos || is_blank(v.front()) ||
           is_blank(v.back()) || is_quote(v.front()) || is_quote(v.back());
}

}  // namespace

std::optional<ParsedValue> parse_value(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) {
        ++start;
    }
    if (start < text.size() && is_quote(text[start])) {
        return quoted_value(text, start);
    }
    std::size_t comment = text.find('#', start);
    std::string_view raw = text.substr(
        start, comment == std::string_view::npos ? std::string_view::npos : comment - start);
    std::string_view trimmed = korv_utils::trim(raw);
    // The subtraction works because trimmed is a view into text: for "  abc  # c" the end is 5. An
    // empty value ends at start, which is where its comment begins, if it has one.
    std::size_t end = trimmed.empty()
                          ? start
                          : static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data());
    return ParsedValue{bare_value(trimmed), end};
}

std::string render_value(const std::string& value) {
    // Checked separately because parse_value does not split lines, so the read-back below would
    // not notice a break inside the value.
    if (value.find_first_of("\r\n") != std::string::npos) {
        throw KorvError("An INI value cannot hold a line break");
    }
    std::string written = value;
    if (needs_quotes(value)) {
        char quote = value.find('"') == std::string::npos ? '"' : '\'';
        written = quote + value + quote;
    }
    // Reading the result back decides whether the quoting held. The value a"'b,c survives in
    // single quotes, but a"'#b does not, because its own single quote followed by "#" looks like
    // the end of the value. A value of exactly two double quotes is refused too, since it would
    // read back as empty.
    auto back = parse_value(written);
    if (!back || back->end != written.size() || back->value != KVValue(value)) {
        throw KorvError(
            "The value cannot be written to an INI file so that it reads back the same");
    }
    return written;
}

}  // namespace kv_codec
