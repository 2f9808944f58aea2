// Operator-provided keys: a small TOML file of named entries, read only when an operation needs a
// key. No key is built into the programs, and no key value is ever logged.
//
// The file is env LOOM_KEYS_FILE, or "keys.toml" in the application directory. It is refused when
// group or others may read or write it (mode & 077). Format and names: docs/keys.md.
// Every call reads the file afresh; functions may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace korv_keys {

// Names of the entries other layers use.
inline constexpr const char* kEfuseKey = "efuse_key";      // 32 hex digits
inline constexpr const char* kEfuseIv = "efuse_iv";        // 32 hex digits, last 8 zero
inline constexpr const char* kKeyfileKey = "keyfile_key";  // 32 hex digits, decrypts cfg.bin
inline constexpr const char* kKeyfileIv = "keyfile_iv";    // 32 hex digits
inline constexpr const char* kEfuseDataPrivateKey = "efuse_data_private_key";  // PEM path
inline constexpr const char* kRootPublicKey = "root_public_key";               // PEM path

// The keys file path in force (env LOOM_KEYS_FILE, else <app_path>/keys.toml).
std::filesystem::path keys_file_path();

// The text of a named entry; nullopt when the keys file does not exist or lacks the entry.
// Throws KorvError when the file is readable/writable by group or others, unreadable, not valid
// TOML, or the entry is not a text.
std::optional<std::string> get(const std::string& name);

// As get, but a missing entry throws KorvError: "Error: key <name> is not set in <path> (see
// docs/keys.md)". The message never holds a key value.
std::string require(const std::string& name);

// A hex entry decoded to exactly `size` bytes; throws KorvError when missing, not hex, or of
// another length (the message names the entry, never its value).
Bytes require_bytes(const std::string& name, std::size_t size);

// A path entry; a relative path is taken relative to the keys file's directory. nullopt when
// the entry is missing.
std::optional<std::filesystem::path> get_path(const std::string& name);

}  // namespace korv_keys
