// Output paths: their kind, the check before a run, and stream destinations.
#include "core/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/korv_error.h"

namespace korv_utils {
namespace fs = std::filesystem;

namespace {

// The words carry their article because callers put them straight after "is"; nullopt stands for a
// regular file.
std::optional<std::string> kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string named(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string();
}

// `error` comes in as an argument so that errno is read before the string building here can change
// it.
std::string cannot_write(std::string_view what, const fs::path& path, int error) {
    return named(what, path) + " cannot be written: " + std::strerror(error);
}

}  // namespace

std::optional<std::string> special_file_kind(const fs::path& path) {
    struct stat st {};
    // Any failure of stat counts as no special file, not just a missing path; output_file_problem
    // then finds an unusable folder by creating a file in it.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return kind_of(st.st_mode);
}

fs::path temporary_beside(const fs::path& path) {
    fs::path temp = path;
    // += joins text without a separator, so "out.bin" in process 42 gives "out.bin.tmp42", in the
    // same folder as the target.
    temp += ".tmp" + std::to_string(::getpid());
    return temp;
}

int create_new_file(const fs::path& path) {
    // The name can be guessed: in a folder others may write it must be a new file of our own.
    ::unlink(path.c_str());
    // If the name reappears after the unlink, O_EXCL makes the open fail instead of reusing what
    // is there.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::optional<std::string> output_file_problem(const fs::path& path, std::string_view what) {
    if (const auto kind = special_file_kind(path)) {
        return named(what, path) + " is " + *kind + ", not a regular file";
    }
    const fs::path temp = temporary_beside(path);
    // The trial uses the temporary name, so an existing file at `path` keeps its contents.
    const int fd = create_new_file(temp);
    if (fd < 0) {
        return cannot_write(what, path, errno);
    }
    ::close(fd);
    ::unlink(temp.c_str());
    return std::nullopt;
}

int open_stream_output(const fs::path& path, std::string_view what) {
    struct stat st {};
    int fd = -1;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            throw KorvError(cannot_write(what, path, errno));
        }
        // stat also reports ENOENT for a link whose target is missing; O_EXCL then refuses the
        // link rather than creating its target.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else if (S_ISREG(st.st_mode)) {
        // Without O_CREAT, a file removed since the stat is an error and is not made anew.
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Without a reader a FIFO would hold the open, and the run, for ever; without blocking
        // the open fails with ENXIO instead.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
            throw KorvError(named(what, path) + " is a FIFO that nobody reads");
        }
        // Non-blocking mode was needed for the open alone; left on, a write to a full FIFO would
        // fail with EAGAIN instead of waiting.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    } else {
        // kind_of has a value here, since regular files took an earlier branch.
        throw KorvError(named(what, path) + " is " + *kind_of(st.st_mode) +
                        ", not a file, a FIFO or a character device");
    }
    // Serves all three opens; on failure nothing has run since that could replace their errno.
    if (fd < 0) {
        throw KorvError(cannot_write(what, path, errno));
    }
    return fd;
}

}  // namespace korv_utils
