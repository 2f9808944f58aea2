// Checked creation of the records file.
#include "app/records/records_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/korv_error.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw KorvError("the records file " + path.string() + " " + why);
}

// Refuses `path` unless it is a regular file of the user's own; a missing companion is fine.
void check_existing(const fs::path& path, bool companion) {
    // O_NONBLOCK: a planted FIFO must be refused, not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && companion) {
            return;
        }
        refuse(path, error == ELOOP ? "is a symbolic link; left untouched"
                                    : "cannot be opened: " + std::string(std::strerror(error)));
    }
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    ::close(fd);
    if (!own) {
        refuse(path, "is not a regular file of your own; left untouched");
    }
}

}  // namespace

void claim_records_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);  // SQLite makes an empty file its database
        return;
    }
    if (const int error = errno; error != EEXIST) {
        refuse(path, "cannot be created: " + std::string(std::strerror(error)));
    }
    check_existing(path, false);
    for (const char* suffix : {"-wal", "-shm"}) {
        check_existing(path.string() + suffix, true);
    }
}
