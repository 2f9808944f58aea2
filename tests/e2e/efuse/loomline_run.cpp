// LoomLineRun: application directory copy, korvsim and LoomLine processes.
#include "loomline_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/kv_config_parser.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

fs::path bin_dir() {
    return fs::path(LOOM_BUILD_DIR) / "bin";
}

void save_env(const char* name, std::string& old, bool& had) {
    if (const char* v = std::getenv(name)) {
        old = v;
        had = true;
    }
}

void restore_env(const char* name, const std::string& old, bool had) {
    if (had) {
        setenv(name, old.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

LoomLineRun::LoomLineRun() {
    std::string pattern = (fs::temp_directory_path() / "loom-efuse-e2e-XXXXXX").string();
    _dir = mkdtemp(pattern.data());
    for (const char* sub : {"chips", "utils"}) {
        if (fs::exists(bin_dir() / sub)) {
            fs::copy(bin_dir() / sub, _dir / sub, fs::copy_options::recursive);
        }
    }
    save_env("LOOM_APP_DIR", _old_app, _had_app);
    save_env("LOOM_KEYS_FILE", _old_keys, _had_keys);
    setenv("LOOM_APP_DIR", _dir.c_str(), 1);
    setenv("LOOM_KEYS_FILE", path("keys.toml").c_str(), 1);
    std::ofstream(path("keys.toml")).close();
    chmod(path("keys.toml").c_str(), 0600);
}

LoomLineRun::~LoomLineRun() {
    _chip.reset();
    restore_env("LOOM_APP_DIR", _old_app, _had_app);
    restore_env("LOOM_KEYS_FILE", _old_keys, _had_keys);
    std::error_code ec;
    fs::remove_all(_dir, ec);
}

std::string LoomLineRun::at(const std::string& arg) const {
    return arg.starts_with("@") ? path(arg.substr(1)).string() : arg;
}

void LoomLineRun::start_chip(const std::vector<std::string>& args) {
    std::vector<std::string> full;
    for (const auto& a : args) {
        full.push_back(at(a));
    }
    _chip = std::make_unique<KorvsimProcess>(full);
}

ProcessOutput LoomLineRun::loomline(const std::vector<std::string>& args) {
    std::string program = (bin_dir() / "LoomLine").string();
    std::vector<std::string> argv = {program, "--port", _chip->port()};
    for (const auto& a : args) {
        argv.push_back(at(a));
    }
    return run_process(program, argv);
}

void LoomLineRun::openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    for (const auto& a : args) {
        argv.push_back(at(a));
    }
    ProcessOutput out = run_process("/usr/bin/openssl", argv);
    ASSERT_EQ(out.exit_code, 0) << out.err;
}

void LoomLineRun::write(const std::string& name, const Bytes& data) const {
    fs::create_directories(path(name).parent_path());
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

Bytes LoomLineRun::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string LoomLineRun::read_text(const std::string& name) const {
    Bytes b = read(name);
    return std::string(b.begin(), b.end());
}

void LoomLineRun::set_key(const std::string& name, const std::string& value) {
    std::ofstream(path("keys.toml"), std::ios::app) << name << " = \"" << value << "\"\n";
}

void LoomLineRun::set_loader_cfg(const std::string& chip, const std::string& section,
                                 const std::string& key, const std::string& value) {
    fs::path dir = path("chips") / chip / "eflash_loader";
    for (const char* name : {"eflash_loader_cfg.ini", "eflash_loader_cfg.conf"}) {
        if (fs::exists(dir / name)) {
            KVConfigParser cfg;
            cfg.read((dir / name).string());
            cfg.set(section, key, value);
            cfg.write();
        }
    }
}

std::string LoomLineRun::daily_log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path("log"), ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        text += ss.str();
    }
    return text;
}

void LoomLineRun::make_ec_key(const std::string& name) {
    fs::create_directories(path(name).parent_path());
    openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "@" + name + ".key"});
    openssl({"ec", "-in", "@" + name + ".key", "-pubout", "-out", "@" + name});
}

}  // namespace e2e
