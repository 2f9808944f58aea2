// Working copies of the chip data tree, refreshed file by file when the source tree changed.
#include "core/tree_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>

#include "core/korv_error.h"
#include "core/korv_paths.h"

namespace fs = std::filesystem;

namespace korv_utils {

namespace {

const std::array<const char*, 2> kTreeFolders = {"chips", "utils"};
// The record of the source files of the last complete copy, one "<time> <size> <path>" line per
// file (folders with size "-"); written last, so an interrupted refresh is redone.
const char* const kStampName = ".tree-copy";
const char* const kLockName = ".tree-copy.lock";

using Listing = std::map<std::string, std::string>;  // relative path -> "<time> <size>"

Listing list_source(const fs::path& source) {
    Listing listing;
    for (const char* folder : kTreeFolders) {
        const fs::path dir = source / folder;
        if (!fs::exists(dir)) {
            continue;
        }
        listing[folder] = "0 -";
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string rel = fs::relative(entry.path(), source).string();
            const bool is_dir = entry.is_directory();
            listing[rel] = std::to_string(entry.last_write_time().time_since_epoch().count()) +
                           " " + (is_dir ? "-" : std::to_string(entry.file_size()));
        }
    }
    return listing;
}

std::string stamp_text(const Listing& listing) {
    std::string text;
    for (const auto& [rel, facts] : listing) {
        text += facts + " " + rel + "\n";
    }
    return text;
}

Listing read_stamp(const fs::path& stamp) {
    Listing listing;
    std::ifstream in(stamp);
    std::string time, size, rel;
    while (in >> time >> size && std::getline(in >> std::ws, rel)) {
        listing[rel] = time + " " + size;
    }
    return listing;
}

bool is_folder(const std::string& facts) {
    return facts.ends_with(" -");
}

// Holds an exclusive lock on the copy while it is brought up to date, so that two programs
// starting at once on a fresh copy do not copy over each other. The copy's folder may be one the
// user named (LoomGang's work folder): a link planted under the lock's name is not followed.
class CopyLock {
  public:
    explicit CopyLock(const fs::path& copy)
        : _fd(::open((copy / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
        if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0) {
            throw KorvError("cannot lock the copy " + copy.string());
        }
    }
    ~CopyLock() { ::close(_fd); }
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;

  private:
    int _fd;
};

bool is_current(const fs::path& stamp, const std::string& now_text) {
    return fs::exists(stamp) && stamp_text(read_stamp(stamp)) == now_text;
}

}  // namespace

void ensure_tree_copy(const fs::path& source, const fs::path& copy) {
    try {
        const fs::path stamp = copy / kStampName;
        const Listing now = list_source(source);
        const std::string now_text = stamp_text(now);
        if (is_current(stamp, now_text)) {
            return;
        }
        fs::create_directories(copy);
        const CopyLock lock(copy);
        if (is_current(stamp, now_text)) {
            return;  // another program made it meanwhile
        }
        const Listing before = read_stamp(stamp);
        fs::remove(stamp);
        for (const auto& [rel, facts] : before) {
            if (!now.contains(rel) && !is_folder(facts)) {
                fs::remove(copy / rel);
            }
        }
        for (const auto& [rel, facts] : now) {
            const fs::path target = copy / rel;
            if (is_folder(facts)) {
                fs::create_directories(target);
                continue;
            }
            const auto old = before.find(rel);
            if (old != before.end() && old->second == facts && fs::exists(target)) {
                continue;
            }
            fs::remove(target);
            fs::copy_file(source / rel, target);
        }
        write_file_atomic(stamp, now_text);
    } catch (const fs::filesystem_error& e) {
        throw KorvError("Cannot copy the data tree " + source.string() + " to " + copy.string() +
                        ": " + e.what());
    }
}

}  // namespace korv_utils
