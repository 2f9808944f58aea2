// The flash configuration file reader.
#include "app/cmd/flash_config_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/korv_error.h"
#include "core/text_util.h"

namespace {

// Turns INI text into a list of sections and copies the settings of one section into the run
// parameters. Parsing goes line by line and stops with an exception at the first bad line, so a
// caller gets a complete configuration or none. Keys are lowered on storing and again on lookup,
// which is what makes them case-insensitive. Fallback keys are merged in only after the last line,
// so later lookups need to search a single section.
KorvError syntax_error(std::size_t line_no, const std::string& what) {
    return KorvError("Source contains parsing errors: line " + std::to_string(line_no) + ": " +
                     what);
}

// "%%" stands for "%"; any other "%" is an error.
std::string unescape_percent(const std::string& value, std::size_t line_no) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '%') {
            // Both characters are consumed together, so "50%%" gives "50%" and "%%%" fails at its
            // third character.
            out += '%';
            ++i;
        } else {
            throw syntax_error(line_no, "'%' must be followed by '%'");
        }
    }
    return out;
}

}  // namespace

// Returns a copy of the value. A key that is present with an empty value gives an empty string,
// not nullopt.
std::optional<std::string> FlashConfigFile::Section::get(const std::string& key) const {
    const std::string wanted = korv_utils::to_lower(key);
    for (const auto& [k, v] : items) {
        if (k == wanted) {
            return v;
        }
    }
    return std::nullopt;
}

const FlashConfigFile::Section* FlashConfigFile::find(const std::string& name) const {
    for (const auto& section : _sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

FlashConfigFile FlashConfigFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw KorvError("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

FlashConfigFile FlashConfigFile::parse(std::string_view text) {
    FlashConfigFile file;
    Section defaults;
    bool seen_defaults = false;
    Section* current = nullptr;
    // This and `current` point into vectors that may reallocate. They stay valid because each is
    // set again right after the vector it points into has grown.
    std::pair<std::string, std::string>* last_item = nullptr;
    std::istringstream in{std::string(text)};
    std::string raw;
    for (std::size_t line_no = 1; std::getline(in, raw); ++line_no) {
        const std::string line(korv_utils::trim(raw));
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        // An indented line continues the previous value only when there is one; directly after a
        // section header it is parsed as a normal line. Blank and comment lines were skipped above
        // without clearing `last_item`, so a value can continue after them.
        if (std::isspace(static_cast<unsigned char>(raw[0])) && last_item != nullptr) {
            last_item->second.append("\n").append(unescape_percent(line, line_no));
            continue;
        }
        last_item = nullptr;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            // The "DEFAULT" section is kept outside `_sections`, where find can't see it, so a
            // repeat needs its own flag.
            if (file.find(name) != nullptr || (name == "DEFAULT" && seen_defaults)) {
                throw syntax_error(line_no, "section '" + name + "' already exists");
            }
            if (name == "DEFAULT") {
                seen_defaults = true;
                current = &defaults;
            } else {
                file._sections.push_back({name, {}});
                current = &file._sections.back();
            }
            continue;
        }
        if (current == nullptr) {
            throw syntax_error(line_no, "file contains no section headers");
        }
        // The first separator of either kind splits the line, so "a=b:c" gives key "a" with value
        // "b:c". A separator in first position would leave an empty key and is refused.
        const auto sep = line.find_first_of("=:");
        if (sep == std::string::npos || sep == 0) {
            throw syntax_error(line_no, line);
        }
        const std::string key = korv_utils::to_lower(korv_utils::trim(line.substr(0, sep)));
        if (current->get(key)) {
            throw syntax_error(line_no, "option '" + key + "' already exists");
        }
        const std::string value(korv_utils::trim(line.substr(sep + 1)));
        current->items.emplace_back(key, unescape_percent(value, line_no));
        last_item = &current->items.back();
    }
    // Merging at the end lets "DEFAULT" stand anywhere in the file and keeps a section's own key
    // from being reported as a duplicate of a fallback.
    for (auto& section : file._sections) {
        for (const auto& item : defaults.items) {
            if (!section.get(item.first)) {
                section.items.push_back(item);
            }
        }
    }
    return file;
}

void set_cfg_defaults(RunParam& param) {
    param.erase = "1";
    param.skip_mode = "0x0, 0x0";
    param.boot2_isp_mode = "0";
    param.pre_program = "";
    param.pre_program_args = "";
}

// A key present with an empty value still replaces the old setting, since value_or falls back only
// when the key is missing.
void take_cfg_section(const FlashConfigFile::Section& cfg, RunParam& param) {
    param.erase = cfg.get("erase").value_or(param.erase);
    param.skip_mode = cfg.get("skip_mode").value_or(param.skip_mode);
    param.boot2_isp_mode = cfg.get("boot2_isp_mode").value_or(param.boot2_isp_mode);
    param.pre_program = cfg.get("pre_program").value_or(param.pre_program);
    param.pre_program_args = cfg.get("pre_program_args").value_or(param.pre_program_args);
}
