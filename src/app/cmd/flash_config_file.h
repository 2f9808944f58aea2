// The flash configuration file of a command-line run, read by the common INI rules: section
// names case-sensitive, keys case-insensitive (kept in lower case), "=" or ":" between key and
// value, whole-line comments with "#" or ";", indented continuation lines, and "%%" for a "%".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_config.h"

class FlashConfigFile {
  public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> items;  // lower-case key, value
        std::optional<std::string> get(const std::string& key) const;
    };

    // Throws KorvError naming the line on a syntax error (a line outside any section, a line
    // without "=" or ":", a duplicate section or key, a lone "%"), or when the file cannot be read.
    static FlashConfigFile read(const std::filesystem::path& path);
    static FlashConfigFile parse(std::string_view text);

    // Sections in file order; keys of a "DEFAULT" section serve every section as fallbacks.
    const std::vector<Section>& sections() const { return _sections; }
    const Section* find(const std::string& name) const;

  private:
    std::vector<Section> _sections;
};

// The defaults of section "cfg" in `param`: erase 1, skip mode "0x0, 0x0", ISP mode 0, no
// pre-program and no arguments.
void set_cfg_defaults(RunParam& param);
// Section "cfg"'s five settings over the values already in `param` (a missing key keeps its).
void take_cfg_section(const FlashConfigFile::Section& cfg, RunParam& param);
