// Per-process temporary folders and the removal of those that killed processes left.
#include "core/run_temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "core/korv_error.h"
#include "core/process_runner.h"
#include "core/run_child_record.h"

namespace fs = std::filesystem;

namespace {

// The pid of a name "<prefix><pid>-...", or nothing for any other name.
std::optional<pid_t> owner_pid(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(first, last, pid);
    // from_chars stops at the first character that is not part of the number, so "123-ab" after
    // the prefix gives 123 with `end` on the dash. The test against `last` comes before `*end` is
    // read, because a name that ends with its digits has no character there. A minus sign parses
    // too, hence the check for a positive pid.
    if (error != std::errc() || end == first || end == last || *end != '-' || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

void remove_stale_run_temp_dirs(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const auto pid = owner_pid(entry.path().filename().string(), prefix);
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder fails S_ISDIR and stays.
        if (!pid || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || process_exists(*pid)) {
            continue;
        }
        // This goes before the removal, since the child's record lies in the folder about to be
        // deleted.
        end_recorded_child(entry.path());
        fs::remove_all(entry.path(), ec);
    }
}

fs::path make_run_temp_dir(const fs::path& parent, const std::string& prefix) {
    remove_stale_run_temp_dirs(parent, prefix);
    // mkdtemp writes the final name over the X's in place, so `pattern` is the real path
    // afterwards. The dash after the pid is what owner_pid looks for.
    std::string pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw KorvError("Error: cannot create a temporary folder in " + parent.string());
    }
    return pattern;
}

RunTempDir::RunTempDir(const fs::path& parent, const std::string& prefix)
    : _path(make_run_temp_dir(parent, prefix)) {}

RunTempDir::~RunTempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}
