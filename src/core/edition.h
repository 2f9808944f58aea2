// The edition-dependent catalogue values; exactly one edition file (standard or zentrop) is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace config {

struct Edition {
    std::string title;
    std::string version;
    std::string back_color;
    std::string about_tool;
    std::string logo;
    std::vector<std::string> list_chip_gui;
    std::size_t default_chip_gui_index = 0;
    std::vector<std::pair<std::string, std::string>> dict_replace;
    std::optional<std::string> default_cmd_chipname;
};

const Edition& edition();

}  // namespace config
