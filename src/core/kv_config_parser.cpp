// KVConfigParser: line-preserving INI reading and rewriting.
#include "core/kv_config_parser.h"

#include <fstream>
#include <iterator>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/kv_value_codec.h"
#include "core/text_util.h"

namespace {

using korv_utils::trim;

// Builds the document line by line; throws KorvError naming the first bad line.
class DocumentBuilder {
  public:
    // The caller's line vector is held by reference, so it must outlive the builder. Its size also
    // serves as the line counter.
    DocumentBuilder(std::string source, std::vector<std::string>& lines)
        : _source(std::move(source)), _lines(lines) {}

    // Section is deduced because KVConfigParser::Section is private and cannot be named from this
    // class. Blank and comment lines go straight to the line store and create no entry, which is
    // how they survive a rewrite.
    template <typename Section>
    void add_line(std::string_view line, std::vector<Section>& sections) {
        std::size_t number = _lines.size() + 1;
        std::string_view t = trim(line);
        if (!t.empty() && t.front() == '[') {
            add_section(t, number, sections);
        } else if (!t.empty() && t.front() != '#') {
            add_entry(line, number, sections);
        }
        // The line is stored only after it has been handled: until then the vector's size is this
        // line's zero-based index, which add_entry records, and size plus one is the number shown
        // in errors.
        _lines.emplace_back(line);
    }

  private:
    [[noreturn]] void fail(std::size_t number, const std::string& why) const {
        throw KorvError("Error: " + _source + " line " + std::to_string(number) + ": " + why);
    }

    template <typename Section>
    void add_section(std::string_view t, std::size_t number, std::vector<Section>& sections) {
        auto close = t.find(']');
        if (close == std::string_view::npos) {
            fail(number, "section header without ']'");
        }
        // Only a comment may follow the bracket: "[ boot ] # x" opens section "boot", while
        // "[boot] x" and "[]" are both rejected.
        std::string_view rest = trim(t.substr(close + 1));
        std::string name(trim(t.substr(1, close - 1)));
        if (name.empty() || (!rest.empty() && rest.front() != '#')) {
            fail(number, "malformed section header");
        }
        // Names must be unique because find and section_or_throw act on a matching section without
        // looking for a second one.
        for (const auto& s : sections) {
            if (s.name == name) {
                fail(number, "section [" + name + "] given twice");
            }
        }
        sections.push_back({name, {}});
    }

    template <typename Section>
    void add_entry(std::string_view line, std::size_t number, std::vector<Section>& sections) {
        // The first "=" splits the line, so "a = b=c" gives key "a" and value "b=c". set searches
        // for the same "=" when it rewrites the line.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            fail(number, "expected 'key = value'");
        }
        std::string key(trim(line.substr(0, eq)));
        if (key.empty()) {
            fail(number, "empty key");
        }
        // Entries attach to the section opened last, so sections.back() below needs at least one
        // section to exist.
        if (sections.empty()) {
            fail(number, "key '" + key + "' before any section");
        }
        auto parsed = kv_codec::parse_value(line.substr(eq + 1));
        if (!parsed) {
            fail(number, "unterminated quote in the value of '" + key + "'");
        }
        auto& entries = sections.back().entries;
        for (const auto& e : entries) {
            if (e.key == key) {
                fail(number,
                     "key '" + key + "' given twice in section [" + sections.back().name + "]");
            }
        }
        // _lines.size() is the index this line will get once add_line stores it. set uses that
        // index to find the text to change.
        entries.push_back({key, std::move(parsed->value), _lines.size()});
    }

    std::string _source;
    std::vector<std::string>& _lines;
};

}  // namespace

KVConfigParser::KVConfigParser(std::optional<std::filesystem::path> path)
    : _path(std::move(path)) {}

// The path is remembered before anything can fail, so write without an argument targets it even
// when the file does not exist yet. The old document is dropped first, so no earlier content shows
// through after a failed read.
KVConfigParser& KVConfigParser::read(const std::filesystem::path& path) {
    _path = path;
    _lines.clear();
    _sections.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return *this;
    }
    std::string text;
    try {
        // A directory passes the exists test above, so it is turned away here. The failure thrown
        // is caught below and becomes a KorvError carrying the path; its own text is not passed
        // on.
        if (!std::filesystem::is_regular_file(path, ec)) {
            throw std::ios_base::failure("not a regular file");
        }
        std::ifstream in(path, std::ios::binary);
        in.exceptions(std::ios::badbit);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A stream that did not open yields no characters, so without this test such a file would
        // look like an empty document.
        if (!in.is_open()) {
            throw std::ios_base::failure("cannot open");
        }
    } catch (const std::ios_base::failure&) {
        throw KorvError("Error: cannot read " + path.string());
    }
    return parse(text, path.string());
}

KVConfigParser& KVConfigParser::read_string(std::string_view text) {
    return parse(text, "<text>");
}

// Builds into local vectors and moves them into the members only when every line was accepted, so
// a half-parsed document is never visible. The source text is used only in error messages.
KVConfigParser& KVConfigParser::parse(std::string_view text, const std::string& source) {
    std::vector<std::string> lines;
    std::vector<Section> sections;
    // A UTF-8 byte order mark would otherwise be part of the first line and hide a leading "[" or
    // "#". It is not stored, so writing does not bring it back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    DocumentBuilder builder(source, lines);
    try {
        while (!text.empty()) {
            // Without a further line feed, nl is npos and substr takes the whole rest, so an
            // unterminated last line is still read. A final line feed adds no extra line: "a\n"
            // gives one line, "a\n\n" gives two.
            auto nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            // A stray carriage return before the line end is line-end noise too; keeping one
            // would turn into a different line when the written text is read again.
            while (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            builder.add_line(line, sections);
            text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        }
    } catch (const KorvError&) {
        // read has already cleared the members, but read_string has not, so the previous document
        // is dropped here.
        _lines.clear();
        _sections.clear();
        throw;
    }
    _lines = std::move(lines);
    _sections = std::move(sections);
    return *this;
}

// Returns null when either the section or the key is missing. The pointer refers into the stored
// vectors and is valid only until the next read or read_string.
const KVConfigParser::Entry* KVConfigParser::find(const std::string& section,
                                                  const std::string& key) const {
    for (const auto& s : _sections) {
        if (s.name == section) {
            for (const auto& e : s.entries) {
                if (e.key == key) {
                    return &e;
                }
            }
        }
    }
    return nullptr;
}

KVConfigParser::Entry* KVConfigParser::find(const std::string& section, const std::string& key) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is allowed because a non-const member function is running on the object.
    return const_cast<Entry*>(std::as_const(*this).find(section, key));
}

const KVConfigParser::Section& KVConfigParser::section_or_throw(const std::string& section) const {
    for (const auto& s : _sections) {
        if (s.name == section) {
            return s;
        }
    }
    throw KorvError("No section: '" + section + "'");
}

KVValue KVConfigParser::get_value(const std::string& section, const std::string& key) const {
    // Called only for its exception, so that a missing section is reported differently from a
    // missing key.
    section_or_throw(section);
    const Entry* e = find(section, key);
    if (e == nullptr) {
        throw KorvError("No option '" + key + "' in section: '" + section + "'");
    }
    return e->value;
}

std::string KVConfigParser::get(const std::string& section, const std::string& key) const {
    KVValue v = get_value(section, key);
    if (const auto* text = std::get_if<std::string>(&v)) {
        return *text;
    }
    std::string joined;
    for (const auto& item : std::get<std::vector<std::string>>(v)) {
        joined += joined.empty() ? item : ", " + item;
    }
    return joined;
}

std::vector<std::string> KVConfigParser::get_list(const std::string& section,
                                                  const std::string& key) const {
    KVValue v = get_value(section, key);
    if (const auto* text = std::get_if<std::string>(&v)) {
        return {*text};
    }
    return std::get<std::vector<std::string>>(v);
}

// Rewrites only the value part of the stored line, keeping the key, the spacing around "=" and the
// trailing comment. For "k = 1  # c" and the new value "25", the line becomes "k = 25  # c".
void KVConfigParser::set(const std::string& section, const std::string& key,
                         const std::string& value) {
    Entry* e = find(section, key);
    if (e == nullptr) {
        return;
    }
    // Rendering comes before any change, so a value that cannot be written throws with both the
    // line and the entry untouched.
    std::string written = kv_codec::render_value(value);
    std::string& line = _lines[e->line];
    auto eq = line.find('=');
    // The old value is parsed again to find where it ends. The result can be used unchecked
    // because this line was accepted by add_entry or produced by an earlier set.
    auto parsed = kv_codec::parse_value(std::string_view(line).substr(eq + 1));
    std::size_t value_start = eq + 1;
    while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) {
        ++value_start;
    }
    // parsed->end counts from just after the "=", hence the added eq + 1.
    std::string tail = line.substr(eq + 1 + parsed->end);
    if (!tail.empty() && tail.front() == '#') {
        tail = " " + tail;  // an empty value sat right before its comment
    }
    line = line.substr(0, value_start) + written + tail;
    // The entry must match the rewritten line. It now holds a single text even if it was a list
    // before: setting "a, b" writes it in quotes, and get_list then returns one item.
    e->value = value;
}

std::vector<std::string> KVConfigParser::sections() const {
    std::vector<std::string> names;
    for (const auto& s : _sections) {
        names.push_back(s.name);
    }
    return names;
}

bool KVConfigParser::has_section(const std::string& section) const {
    for (const auto& s : _sections) {
        if (s.name == section) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, KVValue>> KVConfigParser::options(
    const std::string& section) const {
    std::vector<std::pair<std::string, KVValue>> out;
    for (const auto& e : section_or_throw(section).entries) {
        out.emplace_back(e.key, e.value);
    }
    return out;
}

bool KVConfigParser::has_option(const std::string& section, const std::string& key) const {
    return find(section, key) != nullptr;
}

// Each stored line gets one line feed, so "a\r\nb" comes back as "a\nb\n".
std::string KVConfigParser::to_string() const {
    std::string out;
    for (const auto& line : _lines) {
        out += line;
        out += '\n';
    }
    return out;
}

void KVConfigParser::write(const std::optional<std::filesystem::path>& path,
                           const std::optional<std::string>& /*mode*/) const {
    // An explicit path is used for this call only; the remembered one stays as it is.
    const auto& target = path ? path : _path;
    if (!target) {
        throw KorvError("Error: no file to write the configuration to");
    }
    korv_utils::write_file_atomic(*target, to_string());
}
