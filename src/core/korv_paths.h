// The application directory, file opening relative to it, path separator and host name helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/kv_config_parser.h"

namespace korv_utils {

// The directory of the running executable (/proc/self/exe), or env LOOM_APP_DIR when set: where
// the installed data tree, the documents and the tools are. Resolved on every call so tests can
// change LOOM_APP_DIR.
std::filesystem::path install_path();
// The application directory, which holds the data tree a run reads and rewrites: env
// LOOM_APP_DIR when set, else the per-user places given to use_user_places(), else
// install_path().
std::filesystem::path app_path();
// The log folder: app_path() / "log", or the per-user one given to use_user_places().
std::filesystem::path log_path();
// Points app_path() and log_path() at a per-user working copy of the data tree and a per-user
// log folder for the rest of the process (see settle_app_places in user_places.h). Called once at
// program start, before other threads run.
void use_user_places(const std::filesystem::path& data, const std::filesystem::path& log);
// app_path() / "chips": the chip data tree.
std::filesystem::path chip_path();
// A relative path taken relative to app_path(); an absolute one as it is.
std::filesystem::path resolve_app_path(const std::filesystem::path& path);

// Opens a file (relative names relative to app_path()) for the life of the returned stream.
// mode is fopen-like: "rb" (default), "r", "wb", "w", "ab", "a", "r+b", "w+b", ... Throws
// KorvError naming the file when it cannot be opened or the mode is unknown.
std::fstream open_file(const std::filesystem::path& name, std::string_view mode = "rb");

// Writes all of `data` to the descriptor (a write cut short by a signal goes on) and closes it;
// false when a write or the close failed.
bool write_all_and_close(int fd, std::string_view data);

// Replaces the file with the data: written to a temporary file beside it, then renamed, so a
// reader never sees a half-written file. Throws KorvError on failure (the old file stays).
void write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Sets section/key to the text form of value only when the document already has that key.
template <typename T>
void update_cfg(KVConfigParser& cfg, const std::string& section, const std::string& key,
                const T& value) {
    if (cfg.has_option(section, key)) {
        cfg.set(section, key, value);
    }
}

// Replaces the other platform's directory separator by the given system's: on "windows" every
// "/" becomes "\", on any other system every "\" becomes "/". System names compare
// case-insensitively.
std::string convert_path(std::string_view path, std::string_view system_name);
// The same for the host.
std::string convert_path(std::string_view path);

// "<system>_<machine>" in lower case (e.g. "linux_x86_64", "darwin_arm64"); on Windows the
// machine is "amd64" for a 64-bit process and "x86" for a 32-bit one; only the system name when
// the machine is empty.
std::string get_sys_type(std::string_view system_name, std::string_view machine, int pointer_bits);
// The same for the host (uname).
std::string get_sys_type();

}  // namespace korv_utils
