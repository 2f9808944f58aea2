// A settings table printed by toml++ and written atomically.
#include "app/gui/toml_file.h"

#include <sstream>

#include "core/korv_paths.h"

namespace desk {

void write_toml_file(const std::filesystem::path& path, const toml::table& doc) {
    std::ostringstream text;
    text << doc << '\n';
    korv_utils::write_file_atomic(path, text.str());
}

}  // namespace desk
