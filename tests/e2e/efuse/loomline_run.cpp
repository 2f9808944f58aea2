// LoomLineRun: the application directory copy, korvsim and LoomLine processes.
#include "loomline_run.h"

#include <fstream>
#include <sstream>

#include "core/kv_config_parser.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

fs::path bin_dir() {
    return fs::path(LOOM_BUILD_DIR) / "bin";
}

}  // namespace

// Output and error text are searched as one string, error text last, so a match may come from
// either stream and says nothing about their order in time.
testing::AssertionResult ran(const ProcessOutput& run, int status, const std::string& text) {
    std::string output = run.out + run.err;
    if (run.exit_code == status && output.find(text) != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "exit status " << run.exit_code << " (expected " << status
                                       << "), looking for \"" << text << "\" in:\n"
                                       << output;
}

LoomLineRun::LoomLineRun() {
    for (const char* sub : {"chips", "utils"}) {
        // fs::copy throws on a missing source, so a folder the build does not have is skipped.
        if (fs::exists(bin_dir() / sub)) {
            fs::copy(bin_dir() / sub, app.path(sub), fs::copy_options::recursive);
        }
    }
}

LoomLineRun::~LoomLineRun() {
    _chip.reset();
}

void LoomLineRun::start_chip(const std::vector<std::string>& args) {
    // On a second call the new KorvsimProcess is constructed before the old one is released.
    _chip = std::make_unique<KorvsimProcess>(app.expand(args));
}

ProcessOutput LoomLineRun::loomline(const std::vector<std::string>& args) {
    std::string program = (bin_dir() / "LoomLine").string();
    // start_chip must have run first, since _chip is null until then.
    std::vector<std::string> argv = {program, "--port", _chip->port()};
    for (const auto& a : app.expand(args)) {
        argv.push_back(a);
    }
    return run_process(program, argv);
}

void LoomLineRun::set_loader_cfg(const std::string& chip, const std::string& section,
                                 const std::string& key, const std::string& value) {
    fs::path dir = app.path("chips") / chip / "eflash_loader";
    // Whichever of the two names exists is changed; if neither does, nothing happens and no error
    // is raised. Only the copy under app is edited.
    for (const char* name : {"eflash_loader_cfg.ini", "eflash_loader_cfg.conf"}) {
        if (fs::exists(dir / name)) {
            KVConfigParser cfg;
            cfg.read(dir / name);
            cfg.set(section, key, value);
            cfg.write();
        }
    }
}

std::string LoomLineRun::daily_log() const {
    std::string text;
    std::error_code ec;
    // With the error code, a missing log folder gives an empty string instead of an exception.
    // Directory order is unspecified, so the text can be searched but the order of files means
    // nothing.
    for (const auto& entry : fs::directory_iterator(app.path("log"), ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        text += ss.str();
    }
    return text;
}

std::string LoomLineRun::read_text(const std::string& name) const {
    Bytes b = app.read(name);
    return std::string(b.begin(), b.end());
}

}  // namespace e2e
