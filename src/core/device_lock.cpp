// Lock files of devices: flock on a descriptor of our own, holder recorded as "<program> <pid>".
#include "core/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool writable_folder(const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir, ec) && access(dir.c_str(), W_OK | X_OK) == 0;
}

// The holder as the file last recorded it; nothing while it is being rewritten.
std::pair<std::optional<std::string>, std::optional<pid_t>> recorded_holder(const fs::path& file) {
    std::ifstream in(file);
    std::string program;
    long pid = 0;
    if (in >> program >> pid && pid > 0) {
        return {program, static_cast<pid_t>(pid)};
    }
    return {std::nullopt, std::nullopt};
}

// A descriptor of the lock file, created when missing. The folder may be shared by every user
// (the temporary folder): a link planted under the lock file's name is never followed.
int open_lock_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EACCES) {
        // Another user's lock file (a shared folder such as /run/lock): a lock on a descriptor
        // for reading holds the device all the same; only the holder goes unrecorded.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        throw KorvError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    }
    return fd;
}

// Whether the descriptor is still the file at the path: a holder removes the file when it lets
// go, so a lock won on a file that was removed (or replaced) meanwhile holds nothing.
bool still_named(int fd, const fs::path& file) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

fs::path device_lock_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && writable_folder(runtime)) {
        return runtime;
    }
    if (writable_folder("/run/lock")) {
        return "/run/lock";
    }
    return fs::temp_directory_path();
}

std::string device_lock_file_name(const std::string& key) {
    std::string name = "loom-";
    for (char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    return name + ".lock";
}

std::string device_busy_text(const std::string& shown, const std::optional<std::string>& program,
                             std::optional<pid_t> pid) {
    std::string text = shown + " is in use";
    if (program && pid) {
        text += " by " + *program + " (pid " + std::to_string(*pid) + ")";
    }
    return text;
}

DeviceLock::DeviceLock(const std::string& key, const std::string& shown)
    : _file(device_lock_folder() / device_lock_file_name(key)) {
    for (;;) {
        _fd = open_lock_file(_file);
        if (flock(_fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(_fd);
            _fd = -1;
            if (err == EWOULDBLOCK) {
                const auto [program, pid] = recorded_holder(_file);
                throw DeviceBusy(device_busy_text(shown, program, pid));
            }
            throw KorvError("cannot lock " + _file.string() + ": " + std::strerror(err));
        }
        if (still_named(_fd, _file)) {
            break;
        }
        ::close(_fd);  // the file went while we waited for it: take the one at the path now
    }
    std::ostringstream holder;
    holder << program_invocation_short_name << " " << getpid() << "\n";
    const std::string text = holder.str();
    // A holder that cannot be recorded holds the lock all the same; a refused run then names
    // the device only.
    [[maybe_unused]] const bool recorded =
        ftruncate(_fd, 0) == 0 &&
        ::write(_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

DeviceLock::~DeviceLock() {
    if (_fd >= 0) {
        // Removed while still held: a run that opened the file meanwhile finds, once it wins the
        // lock, that the path no longer names it, and starts over. Another user's file in a
        // sticky folder stays (the unlink is refused); it is reused, never waited on.
        ::unlink(_file.c_str());
        ::close(_fd);
    }
}
