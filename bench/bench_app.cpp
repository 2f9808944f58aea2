// Shared benchmark helpers (see bench_app.h).
#include "bench_app.h"

#include <stdlib.h>

#include <stdexcept>

#include "core/kv_config_parser.h"

namespace fs = std::filesystem;

// The trailing XXXXXX is required by mkdtemp, which overwrites it in place with a unique suffix,
// so after the call the pattern holds the real path.
fs::path make_temp_dir(const fs::path& parent, const std::string& stem) {
    std::string pattern = (parent / (stem + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory under " + parent.string());
    }
    return pattern;
}

// The environment variable is set in this process, so programs started afterwards through
// ChildProcess inherit it.
fs::path make_app_dir(const fs::path& bin) {
    fs::path app = make_temp_dir(fs::temp_directory_path(), "loom-bench");
    fs::copy(bin / "chips", app / "chips", fs::copy_options::recursive);
    fs::copy(bin / "utils", app / "utils", fs::copy_options::recursive);
    ::setenv("LOOM_APP_DIR", app.c_str(), 1);
    return app;
}

void set_loader_key(const fs::path& app, const std::string& chip, const std::string& key,
                    const std::string& value) {
    const fs::path dir = app / "chips" / chip / "eflash_loader";
    // A missing file is skipped, and when neither exists nothing is changed and nothing is thrown.
    for (const char* name : {"eflash_loader_cfg.conf", "eflash_loader_cfg.ini"}) {
        if (fs::exists(dir / name)) {
            KVConfigParser cfg;
            cfg.read(dir / name);
            cfg.set("LOAD_CFG", key, value);
            cfg.write();
        }
    }
}

// The text may stand anywhere in a line. Only lines already read are searched, so call this after
// the run's output was collected.
Steady::time_point stamp_of(const ChildProcess& run, const std::string& text) {
    for (const auto& l : run.lines()) {
        if (l.text.find(text) != std::string::npos) {
            return l.at;
        }
    }
    throw std::runtime_error("LoomLine never logged \"" + text + "\"");
}

double value_after(const ChildProcess& run, const std::string& text) {
    for (const auto& l : run.lines()) {
        if (auto at = l.text.find(text); at != std::string::npos) {
            // Parsing stops at the first character that is not part of the number, so "12.5 ms"
            // gives 12.5.
            return std::stod(l.text.substr(at + text.size()));
        }
    }
    throw std::runtime_error("LoomLine never logged \"" + text + "\"");
}
