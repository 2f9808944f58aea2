// Per-user working copy and log folder for a read-only install.
#include "core/user_places.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/tree_copy.h"

namespace fs = std::filesystem;

namespace korv_utils {

namespace {

fs::path absolute_variable(const char* variable) {
    const char* value = std::getenv(variable);
    // A relative path counts as unset, since its meaning would change with the working directory.
    // The empty result tells callers to use their fallback.
    if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) {
        return {};
    }
    return value;
}

fs::path home_dir() {
    if (fs::path home = absolute_variable("HOME"); !home.empty()) {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir != '/') {
        throw KorvError("No home directory for the per-user data of Loom");
    }
    // The returned path copies the text, which getpwuid keeps in storage that a later call may
    // overwrite.
    return entry->pw_dir;
}

}  // namespace

fs::path xdg_home(const char* variable, const fs::path& home_default) {
    // home_dir runs only when the variable gives nothing, so a user without a home gets no error
    // while the variable is set.
    if (fs::path base = absolute_variable(variable); !base.empty()) {
        return base;
    }
    return home_dir() / home_default;
}

void settle_app_places() {
    if (const char* app_dir = std::getenv("LOOM_APP_DIR"); app_dir != nullptr && *app_dir != '\0') {
        return;
    }
    const fs::path install = install_path();
    if (::access(install.c_str(), W_OK) == 0) {
        return;
    }
    const fs::path data = xdg_home("XDG_DATA_HOME", ".local/share") / "loom";
    // The copy is made before the paths are switched: if it throws, the program's places stay as
    // they were.
    ensure_tree_copy(install, data);
    use_user_places(data, xdg_home("XDG_STATE_HOME", ".local/state") / "loom");
}

}  // namespace korv_utils
