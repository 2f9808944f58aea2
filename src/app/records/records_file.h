// The SQLite file of the records, made so that nobody else can steer where the records are
// written: a new one is created with O_EXCL and O_NOFOLLOW, and an existing one (and its "-wal"
// and "-shm" companions) is used only when it is a regular file of the user's own, never through
// a symbolic link planted in its place, as the log files beside it.
#pragma once

#include <filesystem>

// Creates `path` (and its folder) when missing, else checks it and its companions. Throws
// KorvError naming the file; nothing is created or changed at a refused path.
void claim_records_file(const std::filesystem::path& path);
