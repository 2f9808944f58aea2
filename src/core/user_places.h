// Per-user places of the programs when they run from an install the user cannot write (a
// package under /usr): the working copy of the data tree and the log folder, in the XDG base
// directories.
#pragma once

#include <filesystem>

namespace korv_utils {

// The base directory named by the XDG variable (XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME),
// or `home_default` below the user's home when the variable is unset, empty or not an absolute
// path. The home is $HOME when absolute, else the user's entry in the password database. Throws
// KorvError when there is no home.
std::filesystem::path xdg_home(const char* variable, const std::filesystem::path& home_default);

// Program start: when LOOM_APP_DIR is unset and the installed application directory is not
// writable, brings the per-user working copy $XDG_DATA_HOME/loom of the installed data tree up
// to date (ensure_tree_copy) and points app_path() at it and log_path() at $XDG_STATE_HOME/loom.
// A writable application directory is used as it is. Throws KorvError when the copy cannot be
// made.
void settle_app_places();

}  // namespace korv_utils
