// A private application directory for one test (see app_dir.h).
#include "support/app_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/kv_config_parser.h"
#include "core/process_runner.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace loomtest {

namespace {

// Builds a throwaway application directory and points the environment of the process at it while
// the object lives. The constructor saves two variables before it overwrites them; the destructor
// puts them back and deletes the directory unless the test failed. In between, the methods read,
// write and edit files below that directory, some through KVConfigParser and some through the
// openssl program. The environment is shared by the whole process, so objects whose lives overlap
// must end in reverse order of creation.
void save_env(const char* name, std::string& old, bool& had) {
    if (const char* v = std::getenv(name)) {
        old = v;
        had = true;
    }
}

// The flag tells a variable that was unset from one that held an empty text: the first has to be
// removed again, not set to "".
void restore_env(const char* name, const std::string& old, bool had) {
    if (had) {
        setenv(name, old.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

fs::path bin_dir() {
    return fs::path(LOOM_BUILD_DIR) / "bin";
}

// A pseudo-terminal has no modem lines, so the reset pulse and the wait after it only cost time;
// tests that are about them set their own values.
void shorten_reset_timing(const fs::path& chips) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(chips, ec)) {
        const fs::path conf = entry.path() / "eflash_loader" / "eflash_loader_cfg.conf";
        // Entries without a loader template are passed over, so that no new file is made for them.
        if (!fs::exists(conf)) {
            continue;
        }
        KVConfigParser cfg;
        cfg.read(conf);
        cfg.set("LOAD_CFG", "reset_hold_time", "5");
        cfg.set("LOAD_CFG", "shake_hand_delay", "5");
        cfg.write();
    }
}

}  // namespace

AppDir::AppDir(Tree tree) : _dir(make_temp_dir("loom-app")) {
    // Both saves come before the first setenv; otherwise the destructor would restore the
    // temporary path instead of the caller's value.
    save_env("LOOM_APP_DIR", _old_app, _had_app);
    save_env("LOOM_KEYS_FILE", _old_keys, _had_keys);
    setenv("LOOM_APP_DIR", _dir.c_str(), 1);
    setenv("LOOM_KEYS_FILE", path("keys.toml").c_str(), 1);
    std::ofstream(path("keys.toml")).close();
    // The stream creates the file with a mode that depends on the umask, so the owner-only mode is
    // set explicitly.
    chmod(path("keys.toml").c_str(), 0600);
    if (tree == Tree::copy) {
        for (const char* sub : {"chips", "utils"}) {
            if (fs::exists(bin_dir() / sub)) {
                fs::copy(bin_dir() / sub, path(sub), fs::copy_options::recursive);
            }
        }
        // This edits the copy, so the built tree keeps its own timing.
        shorten_reset_timing(path("chips"));
    }
}

AppDir::~AppDir() {
    restore_env("LOOM_APP_DIR", _old_app, _had_app);
    restore_env("LOOM_KEYS_FILE", _old_keys, _had_keys);
    // A failed test leaves its directory behind for a look at the files and logs.
    if (!::testing::Test::HasFailure()) {
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }
}

std::string AppDir::write(const std::string& name, const Bytes& data) const {
    return write_file(path(name), data);
}

Bytes AppDir::read(const std::string& name) const {
    return read_file(path(name));
}

std::string AppDir::read_text(const std::string& name) const {
    const Bytes b = read(name);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> AppDir::expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) {
        out.push_back(a.starts_with("@") ? path(a.substr(1)).string() : a);
    }
    return out;
}

void AppDir::set_key(const std::string& name, const std::string& value) const {
    // Append mode keeps the keys set earlier. Nothing is escaped, so the value must not contain
    // quotes or backslashes.
    std::ofstream(path("keys.toml"), std::ios::app) << name << " = \"" << value << "\"\n";
}

void AppDir::set_loader_cfg(const std::string& chip, const std::string& section,
                            const std::string& key, const std::string& value) const {
    const fs::path dir = path("chips") / chip / "eflash_loader";
    for (const char* name : {"eflash_loader_cfg.ini", "eflash_loader_cfg.conf"}) {
        // The .ini may not exist yet; whichever of the two files is present gets the value.
        if (fs::exists(dir / name)) {
            KVConfigParser cfg;
            cfg.read(dir / name);
            cfg.set(section, key, value);
            cfg.write();
        }
    }
}

std::string AppDir::daily_log() const {
    std::string text;
    std::error_code ec;
    // With the error code, a missing log folder gives an empty text instead of an exception. The
    // order of the files is unspecified.
    for (const auto& entry : fs::directory_iterator(path("log"), ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        text += ss.str();
    }
    return text;
}

std::string AppDir::openssl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"openssl"};
    for (const auto& a : expand(args)) {
        argv.push_back(a);
    }
    const ProcessOutput out = run_process("/usr/bin/openssl", argv);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

std::string AppDir::make_ec_key(const std::string& pub_name) const {
    const std::string priv = pub_name + ".key";
    // The name may hold a folder: "keys/a.pem" puts the private key in "keys/a.pem.key", and
    // openssl does not create "keys" itself.
    fs::create_directories(path(priv).parent_path());
    openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "@" + priv});
    openssl({"ec", "-in", "@" + priv, "-pubout", "-out", "@" + pub_name});
    return read_text(priv);
}

}  // namespace loomtest
