// Lock files of devices: flock on a descriptor of our own, holder recorded as "<program> <pid>".
#include "core/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

DeviceLock::DeviceLock(const std::string& key, const std::string& shown) {
    const fs::path file = device_lock_folder() / device_lock_file_name(key);
    // The folder may be shared by every user (the temporary folder): a link planted under the
    // lock file's name is never followed.
    _fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (_fd < 0 && errno == EACCES) {
        // Another user's lock file (a shared folder such as /run/lock): a lock on a descriptor
        // for reading holds the device all the same; only the holder goes unrecorded.
        _fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (_fd < 0) {
        throw KorvError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    }
    if (flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(_fd);
        _fd = -1;
        if (err == EWOULDBLOCK) {
            const auto [program, pid] = recorded_holder(file);
            throw DeviceBusy(device_busy_text(shown, program, pid));
        }
        throw KorvError("cannot lock " + file.string() + ": " + std::strerror(err));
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
        ::close(_fd);
    }
}
