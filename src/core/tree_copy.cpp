// Working copies of the chip data tree, refreshed when the source tree changed.
#include "core/tree_copy.h"

#include <array>
#include <fstream>

#include "core/korv_error.h"

namespace fs = std::filesystem;

namespace korv_utils {

namespace {

const std::array<const char*, 2> kTreeFolders = {"chips", "utils"};
// Written last after a complete copy; its time is the time of that copy.
const char* const kStampName = ".tree-copy";

fs::file_time_type newest_in(const fs::path& source) {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const char* folder : kTreeFolders) {
        const fs::path dir = source / folder;
        if (!fs::exists(dir)) {
            continue;
        }
        newest = std::max(newest, fs::last_write_time(dir));
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            newest = std::max(newest, entry.last_write_time());
        }
    }
    return newest;
}

}  // namespace

void ensure_tree_copy(const fs::path& source, const fs::path& copy) {
    try {
        const fs::path stamp = copy / kStampName;
        if (fs::exists(stamp) && fs::last_write_time(stamp) >= newest_in(source)) {
            return;
        }
        fs::create_directories(copy);
        // Without the stamp a half-made copy from an interrupted refresh is never used.
        fs::remove(stamp);
        for (const char* folder : kTreeFolders) {
            fs::remove_all(copy / folder);
            if (fs::exists(source / folder)) {
                fs::copy(source / folder, copy / folder, fs::copy_options::recursive);
            }
        }
        std::ofstream(stamp).close();
        if (!fs::exists(stamp)) {
            throw KorvError("cannot mark the copy " + copy.string());
        }
    } catch (const fs::filesystem_error& e) {
        throw KorvError("Cannot copy the data tree " + source.string() + " to " + copy.string() +
                        ": " + e.what());
    }
}

}  // namespace korv_utils
