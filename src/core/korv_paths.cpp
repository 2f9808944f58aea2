// Application directory, file opening relative to it, atomic file replacement, separators and
// host names.
#include "core/korv_paths.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "core/korv_error.h"
#include "core/output_path.h"
#include "core/text_util.h"

namespace korv_utils {
namespace fs = std::filesystem;

namespace {

// Decides which directories the program works in, and adds helpers for opening and replacing
// files, path separators and host names. LOOM_APP_DIR is consulted on each lookup and wins over
// the pair stored by use_user_places; the executable's directory comes last. chip_path,
// resolve_app_path and open_file all follow app_path. The stored pair is a plain static without a
// lock, so it must be set before other threads ask for a path.
struct UserPlaces {
    fs::path data;
    fs::path log;
};

std::optional<UserPlaces>& user_places() {
    static std::optional<UserPlaces> places;
    return places;
}

std::optional<fs::path> app_dir_from_environment() {
    const char* env = std::getenv("LOOM_APP_DIR");
    // An empty variable counts as unset; taken as a path it would make every derived path relative
    // to the current directory.
    if (env != nullptr && *env != '\0') {
        return fs::path(env);
    }
    return std::nullopt;
}

}  // namespace

fs::path install_path() {
    if (auto env = app_dir_from_environment()) {
        return *env;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable link the current directory stands in; if that fails too, the result is an
    // empty path, not an exception.
    if (ec) {
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

fs::path app_path() {
    if (!app_dir_from_environment() && user_places()) {
        return user_places()->data;
    }
    return install_path();
}

fs::path log_path() {
    // With LOOM_APP_DIR set the per-user log folder is ignored as well, so data and logs stay
    // under one directory.
    if (!app_dir_from_environment() && user_places()) {
        return user_places()->log;
    }
    return app_path() / "log";
}

void use_user_places(const fs::path& data, const fs::path& log) {
    user_places() = UserPlaces{data, log};
}

fs::path chip_path() {
    return app_path() / "chips";
}

fs::path resolve_app_path(const fs::path& path) {
    return path.is_absolute() ? path : app_path() / path;
}

std::fstream open_file(const fs::path& name, std::string_view mode) {
    // As with fopen, "r" and "r+" need an existing file, while the "w" and "a" modes create a
    // missing one.
    static const std::map<std::string, std::ios::openmode, std::less<>> modes{
        {"r", std::ios::in},
        {"w", std::ios::out | std::ios::trunc},
        {"a", std::ios::out | std::ios::app},
        {"r+", std::ios::in | std::ios::out},
        {"w+", std::ios::in | std::ios::out | std::ios::trunc},
        {"a+", std::ios::in | std::ios::out | std::ios::app},
    };
    // Dropping the "b" lets "rb+" and "r+b" both find "r+"; the binary flag is added back after
    // the lookup.
    std::string key = replace_all(std::string(mode), "b", "");
    auto it = modes.find(key);
    if (it == modes.end()) {
        throw KorvError("Unknown file mode '" + std::string(mode) + "'");
    }
    std::ios::openmode how = it->second;
    if (mode.find('b') != std::string_view::npos) {
        how |= std::ios::binary;
    }
    fs::path path = resolve_app_path(name);
    std::fstream file(path, how);
    if (!file.is_open()) {
        throw KorvError("Cannot open file " + path.string());
    }
    return file;
}

bool write_all_and_close(int fd, std::string_view data) {
    bool written = true;
    for (std::size_t done = 0; written && done < data.size();) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at
        // offset 4 with 6 left.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted call counts as good but adds nothing to done, so the same bytes are tried
        // again. A return of 0 counts as failure, which keeps the loop from spinning.
        written = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that it runs even after a failed write. Its result counts because some
    // file systems report a delayed write error only there.
    return ::close(fd) == 0 && written;
}

void write_file_atomic(const fs::path& path, std::string_view data) {
    // A rename replaces whatever the name holds: a device node or a FIFO there is refused, not
    // replaced by a file.
    if (const auto kind = special_file_kind(path)) {
        throw KorvError("Cannot replace " + path.string() + ": it is " + *kind +
                        ", not a regular file");
    }
    // The temporary file has to be in the target's directory, because rename does not work across
    // file systems.
    const fs::path temp = temporary_beside(path);
    const int fd = create_new_file(temp);
    if (fd < 0) {
        throw KorvError("Cannot write file " + path.string() + ": " + std::strerror(errno));
    }
    std::error_code ec;
    if (!write_all_and_close(fd, data)) {
        fs::remove(temp, ec);
        throw KorvError("Cannot write file " + path.string());
    }
    fs::rename(temp, path, ec);
    if (ec) {
        // Reuses ec, whose rename error has already been tested; a failed cleanup is ignored and
        // the exception below is thrown either way.
        fs::remove(temp, ec);
        throw KorvError("Cannot replace file " + path.string());
    }
}

std::string convert_path(std::string_view path, std::string_view system_name) {
    if (to_lower(system_name) == "windows") {
        return replace_all(std::string(path), "/", "\\");
    }
    return replace_all(std::string(path), "\\", "/");
}

std::string convert_path(std::string_view path) {
    return convert_path(path, "linux");
}

std::string get_sys_type(std::string_view system_name, std::string_view machine, int pointer_bits) {
    std::string system = to_lower(system_name);
    std::string arch = to_lower(machine);
    if (system == "windows") {
        arch = pointer_bits == 64 ? "amd64" : "x86";
    }
    return arch.empty() ? system : system + "_" + arch;
}

std::string get_sys_type() {
    struct utsname info {};
    if (::uname(&info) != 0) {
        return "linux";
    }
    // The pointer width only matters for a Windows system name; here the machine text from uname
    // is used, as in "linux_x86_64".
    return get_sys_type(info.sysname, info.machine, static_cast<int>(sizeof(void*) * 8));
}

}  // namespace korv_utils
