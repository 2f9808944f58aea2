// Fixture of the probe end-to-end tests.
#include "probe_e2e_fixture.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Both folders used here are laid out the way the application expects its own, so they can be
// copied or put on PATH as they are.
fs::path standins() {
    return fs::path(LOOM_BUILD_DIR) / "bin" / "standins";
}

}  // namespace

void LoomLineProbeE2E::SetUp() {
    // This also makes the utils folder itself, which the recursive copy of cklink below needs as
    // an existing parent.
    fs::create_directories(app_dir / "utils" / "jlink");
    fs::copy_file(standins() / "jlink" / "libjlinkarm.so",
                  app_dir / "utils" / "jlink" / "libjlinkarm.so");
    fs::copy(standins() / "cklink", app_dir / "utils" / "cklink", fs::copy_options::recursive);
    // The value is copied into _saved_path before setenv replaces it, because the pointer from
    // getenv may not outlive that change; a null one is saved as an empty string.
    const char* path = std::getenv("PATH");
    _saved_path = path ? path : "";
    setenv("PATH", ((standins() / "jlink").string() + ":" + _saved_path).c_str(), 1);
    // The ID at the end has to be kProgrammerId, since probe_words passes the same constant as
    // --port for cklink.
    setenv("KORVSIM_CKLINK_PROBE", (std::string("42bf:b210:CKLink_Lite ") + kProgrammerId).c_str(),
           1);
}

void LoomLineProbeE2E::TearDown() {
    // The environment belongs to the whole test process, so whatever a test set would otherwise
    // reach the tests after it.
    setenv("PATH", _saved_path.c_str(), 1);
    unsetenv("KORVSIM_CKLINK_PROBE");
    unsetenv("KORVSIM_DEBUG_SOCKET");
}

// Needs a started chip, as it reads sim, and changes the process environment although it is const.
// With interface "jlink", chip "kr310" and args {"--erase"} it returns --interface jlink --port
// 600000001 --chipname kr310 --erase.
std::vector<std::string> LoomLineProbeE2E::probe_words(const std::string& interface,
                                                       const std::string& chip_type,
                                                       std::vector<std::string> args) const {
    setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
    const std::string probe = interface == "jlink" ? kJLinkSerial : kProgrammerId;
    args.insert(args.begin(), {"--interface", interface, "--port", probe, "--chipname", chip_type});
    return args;
}

loomtest::LoomLineResult LoomLineProbeE2E::on_probe(const std::string& interface,
                                                    const std::string& chip_type,
                                                    std::vector<std::string> args) {
    // The words are built before loomline is entered, so the debug socket is already in the
    // environment that LoomLine inherits.
    return loomline(probe_words(interface, chip_type, std::move(args)));
}

std::unique_ptr<BackgroundProcess> LoomLineProbeE2E::start_on_probe(const std::string& interface,
                                                                    const std::string& chip_type,
                                                                    std::vector<std::string> args) {
    return start_loomline(probe_words(interface, chip_type, std::move(args)));
}
