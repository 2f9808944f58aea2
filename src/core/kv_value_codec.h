// The value part of an INI line: how it reads (quotes, comma lists, trailing comment) and how a
// text is written so that it reads back unchanged. Internal to KVConfigParser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/kv_config_parser.h"

namespace kv_codec {

struct ParsedValue {
    KVValue value;
    std::size_t end = 0;  // offset just past the value (where blanks and a comment may follow)
};

// Parses the text after "=" (leading blanks included). nullopt when a quote is not closed or
// something other than a comment follows a closing quote.
std::optional<ParsedValue> parse_value(std::string_view text);

// The written form of a text value. Throws KorvError when no written form reads back as the
// same text (a line break, or both quote kinds arranged so that no quoting survives).
std::string render_value(const std::string& value);

}  // namespace kv_codec
