// KVConfigParser: reads and rewrites the programs' INI files in place, keeping comments, blank
// lines and key order.
//
// Dialect: "[name]" opens a section; "key = value" lines follow (names case-sensitive). "#"
// starts a comment on its own line or after a value (outside quotes). A value in single or double
// quotes is the text between them; an unquoted value with commas is a list of trimmed texts.
// Malformed lines, a key before any section, a section or a key given twice in one section fail
// the read with KorvError naming the line. On writing, values that would not read back the same
// bare (empty, with a comma or "#", leading/trailing blank or quote) are quoted: in double quotes,
// or single quotes when the value holds a double quote. Lines not changed by set are written back
// byte for byte.
// One object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/korv_text.h"

// A value: one text, or the texts of an unquoted comma list.
using KVValue = std::variant<std::string, std::vector<std::string>>;

class KVConfigParser {
  public:
    explicit KVConfigParser(std::optional<std::filesystem::path> path = std::nullopt);

    // Remembers the path and parses the file; a missing file gives an empty document. Throws
    // KorvError on an unreadable or malformed file (the document is then left empty).
    KVConfigParser& read(const std::filesystem::path& path);
    // Parses the text as a whole document (same rules as read); the remembered path is unchanged.
    KVConfigParser& read_string(std::string_view text);

    // The value of a key. Throws KorvError when the section or the key is missing.
    KVValue get_value(const std::string& section, const std::string& key) const;
    // The value as one text: a list reads as its items joined by ", ". A stored value of exactly
    // two double quotes ("" or '""') reads as "". Throws like get_value.
    std::string get(const std::string& section, const std::string& key) const;
    // The value as a list: a single text gives a one-item list. Throws like get_value.
    std::vector<std::string> get_list(const std::string& section, const std::string& key) const;

    // Replaces the value of an existing key; does nothing when the section or key is missing.
    // Throws KorvError for a value that could not be written back so that it reads the same: one
    // holding a line break, or both kinds of quote where it needs quoting.
    void set(const std::string& section, const std::string& key, const std::string& value);
    // The same with the value's text form (numbers in decimal, see korv_text.h).
    template <typename T>
    requires(!std::is_convertible_v<const T&, std::string>) void set(const std::string& section,
                                                                     const std::string& key,
                                                                     const T& value) {
        set(section, key, korv_utils::to_text(value));
    }

    std::vector<std::string> sections() const;
    bool has_section(const std::string& section) const;
    // Keys with their values in file order; throws KorvError when the section is missing.
    std::vector<std::pair<std::string, KVValue>> options(const std::string& section) const;
    bool has_option(const std::string& section, const std::string& key) const;

    // Writes the document to the path, or to the remembered one; the mode text is ignored. The
    // file is replaced atomically (a temporary file beside it, then renamed). Throws KorvError
    // when there is no path or the write fails.
    void write(const std::optional<std::filesystem::path>& path = std::nullopt,
               const std::optional<std::string>& mode = std::nullopt) const;
    // The document as it would be written.
    std::string to_string() const;

    const std::optional<std::filesystem::path>& path() const { return _path; }

  private:
    struct Entry {
        std::string key;
        KVValue value;
        std::size_t line = 0;  // index into _lines
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    KVConfigParser& parse(std::string_view text, const std::string& source);
    const Entry* find(const std::string& section, const std::string& key) const;
    Entry* find(const std::string& section, const std::string& key);
    const Section& section_or_throw(const std::string& section) const;

    std::optional<std::filesystem::path> _path;
    std::vector<std::string> _lines;  // text of each line as it will be written
    std::vector<Section> _sections;
};
