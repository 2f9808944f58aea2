// Working copies of the chip data tree (chips/, utils/): a run rewrites the loader configuration
// and the pack inside that tree, so runs that must not disturb each other or an installed,
// read-only tree each get a copy of their own.
#pragma once

#include <filesystem>

namespace korv_utils {

// Makes `copy` hold a current copy of the data tree below `source`. The copy records the time and
// size of every source file it took; a source file that is new or whose time or size differs
// from the record (a package upgrade leaves the times of its build, which may be older) is copied
// again, a recorded file the source no longer has is removed, and everything else in `copy` is
// left alone: the state a run leaves in its copy, files the user added (vendor loaders, probe
// libraries) and other entries such as log/. Throws KorvError when the copy cannot be made.
void ensure_tree_copy(const std::filesystem::path& source, const std::filesystem::path& copy);

}  // namespace korv_utils
