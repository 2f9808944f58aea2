// The keys file: named entries of a TOML file that only its owner may read.
#include "core/korv_keys.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <cstdlib>

#include "core/korv_bytes.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"

namespace korv_keys {
namespace {

// Finds the keys file, refuses it unless it is a regular file closed to group and others, and
// returns its entries as text, bytes or paths. Lookups all pass through get, which loads the file
// anew each time, so an edit takes effect at the next call. A missing file or entry is nullopt
// from get and get_path but an error from require and require_bytes.
std::string mode_text(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// The parsed file, or nullopt when it does not exist.
std::optional<toml::table> load(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so the type and mode tested below are those of the target.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        throw KorvError("Error: keys file " + path.string() +
                        (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file") +
                        ", not a file of keys");
    }
    // Any permission bit for group or others is enough: 0600 and 0400 pass, 0640 is refused.
    if ((st.st_mode & 077) != 0) {
        throw KorvError("Error: keys file " + path.string() +
                        " is accessible by group or others (mode " + mode_text(st.st_mode) +
                        "); refused. Run: chmod 600 " + path.string());
    }
    try {
        return toml::parse_file(path.string());
    } catch (const toml::parse_error& e) {
        // Only the position is passed on, not the parser's description, so no content of the file
        // ends up in the message.
        const auto& where = e.source().begin;
        throw KorvError("Error: keys file " + path.string() + " is not valid TOML (line " +
                        std::to_string(where.line) + ", column " + std::to_string(where.column) +
                        ")");
    }
}

}  // namespace

std::filesystem::path keys_file_path() {
    const char* env = std::getenv("LOOM_KEYS_FILE");
    // A variable that is set but empty counts as unset.
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return korv_utils::app_path() / "keys.toml";
}

std::optional<std::string> get(const std::string& name) {
    auto path = keys_file_path();
    auto table = load(path);
    if (!table) {
        return std::nullopt;
    }
    // Finds top-level entries only; a dotted name is not followed into a sub-table.
    const toml::node* node = table->get(name);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (!node->is_string()) {
        throw KorvError("Error: key " + name + " in " + path.string() + " must be a text");
    }
    return node->value<std::string>();
}

std::string require(const std::string& name) {
    auto value = get(name);
    if (!value) {
        throw KorvError("Error: key " + name + " is not set in " + keys_file_path().string() +
                        " (see docs/keys.md)");
    }
    return *value;
}

Bytes require_bytes(const std::string& name, std::size_t size) {
    std::string text = require(name);
    Bytes bytes;
    try {
        bytes = korv_utils::hexstr_to_bytearray(text);
    } catch (const KorvError&) {
        // Bad hex becomes an empty result, so it meets the size test below and gives the same
        // message as a wrong length, one that names the key. For size 16 that message asks for 32
        // hex digits.
        bytes.clear();
    }
    if (bytes.size() != size) {
        throw KorvError("Error: key " + name + " in " + keys_file_path().string() + " must be " +
                        std::to_string(size * 2) + " hex digits");
    }
    return bytes;
}

std::optional<std::filesystem::path> get_path(const std::string& name) {
    auto value = get(name);
    if (!value) {
        return std::nullopt;
    }
    std::filesystem::path path = *value;
    if (path.is_relative()) {
        // Relative to the folder of the keys file, not the working directory, so the result does
        // not depend on where the program was started.
        path = keys_file_path().parent_path() / path;
    }
    return path;
}

}  // namespace korv_keys
