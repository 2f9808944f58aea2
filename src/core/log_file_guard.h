// The log folder and the log files in it, made so that nobody else can steer what a run writes:
// a shared folder must be sticky, and a log file is opened only when it is a regular file of the
// user's own, never through a symbolic link planted in its place.
#pragma once

#include <cstdio>
#include <filesystem>

namespace korv_utils {

// Creates `dir` (and its parents) with the user's umask. A folder of the user's own that others
// may write gets the sticky bit, so that nobody can replace a log file there; `private_folder`
// instead takes others' write permission away (a per-user folder is nobody else's business).
// Throws KorvError naming the folder.
void prepare_log_folder(const std::filesystem::path& dir, bool private_folder);

// Opens `path` for appending, creating it with the user's umask. Refuses (KorvError naming the
// file; nothing written) a symbolic link and anything that is not a regular file owned by the
// user.
std::FILE* open_log_file(const std::filesystem::path& path);

}  // namespace korv_utils
