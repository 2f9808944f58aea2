// Writing LoomDesk's own settings files (desk.toml, cfg1.toml, cfg2.toml, cfg3.toml) from toml++
// tables.
#pragma once

#include <toml++/toml.h>

#include <filesystem>

namespace desk {

// The table as TOML text, replacing the file as a whole (never half-written); throws KorvError
// when it cannot, leaving the old file. Each caller decides what a failure means to it.
void write_toml_file(const std::filesystem::path& path, const toml::table& doc);

}  // namespace desk
