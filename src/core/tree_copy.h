// Working copies of the chip data tree (chips/, utils/): a run rewrites the loader configuration
// and the pack inside that tree, so runs that must not disturb each other or an installed,
// read-only tree each get a copy of their own.
#pragma once

#include <filesystem>

namespace korv_utils {

// Makes `copy` hold a current copy of the data tree below `source`: copied when `copy` has none
// yet, copied afresh when a file or folder of the source tree is newer than the last copy, left
// alone otherwise (so the state a run leaves in its copy is kept between runs). Other entries of
// `copy` (log/) are never touched. Throws KorvError when the copy cannot be made.
void ensure_tree_copy(const std::filesystem::path& source, const std::filesystem::path& copy);

}  // namespace korv_utils
