// Where the device records of a run go: the value of --db (or LOOM_DB) read into a target, and
// the forms of it that may be shown. A PostgreSQL URL may carry a password; it is handed to the
// database client only and never shown, logged or stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct DbTarget {
    enum class Kind { none, sqlite, postgresql };
    Kind kind = Kind::none;
    // The SQLite file, or the PostgreSQL URL as given (password included).
    std::string location;

    // The target as logs and messages name it: "none", the SQLite path, or the URL without its
    // password.
    std::string shown() const;
};

// "none", "sqlite:PATH", or a "postgresql://" / "postgres://" URL; nullopt for anything else.
std::optional<DbTarget> parse_db_target(std::string_view text);

// The default: devices.sqlite in the log folder.
DbTarget default_db_target();
// parse_db_target, or the default when the text is empty.
std::optional<DbTarget> db_target_or_default(std::string_view text);

// The value of --db when given, else LOOM_DB when set and not empty, else "" (the default).
std::string db_option_or_environment(const std::optional<std::string>& option);

// The URL with the password of its user part and any "password" parameter taken out:
// "postgresql://line:secret@host/db?password=x&sslmode=require" ->
// "postgresql://line@host/db?sslmode=require".
std::string without_password(std::string_view url);
