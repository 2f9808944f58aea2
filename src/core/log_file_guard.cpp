// The log folder's permissions and the checked opening of a log file.
#include "core/log_file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/korv_error.h"

namespace fs = std::filesystem;

namespace korv_utils {

void prepare_log_folder(const fs::path& dir, bool private_folder) {
    try {
        fs::create_directories(dir);
    } catch (const fs::filesystem_error& e) {
        throw KorvError("Cannot create log directory " + dir.string() + ": " + e.what());
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw KorvError("Cannot use log directory " + dir.string() + ": " + std::strerror(errno));
    }
    // Only a folder others may write needs a change, and only its owner can make it.
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) == 0) {
        return;
    }
    const mode_t now = st.st_mode & 07777;
    const mode_t mode = private_folder ? (now & ~S_IWOTH) : (now | S_ISVTX);
    if (mode != now && ::chmod(dir.c_str(), mode) != 0) {
        throw KorvError("Cannot restrict log directory " + dir.string() + ": " +
                        std::strerror(errno));
    }
}

std::FILE* open_log_file(const fs::path& path) {
    // O_NONBLOCK: a planted FIFO must be refused, not wait for a reader.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw KorvError("Cannot open log file " + path.string() + ": " +
                        (error == ELOOP ? std::string("it is a symbolic link; left untouched")
                                        : std::strerror(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw KorvError("Cannot open log file " + path.string() +
                        ": it is not a regular file of your own; left untouched");
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        ::close(fd);
        throw KorvError("Cannot open log file " + path.string() + ": " + std::strerror(errno));
    }
    return file;
}

}  // namespace korv_utils
