// J-Link Commander stand-in (JLinkExe): connects to korvsim's debug port like the stand-in
// library and carries out a command file given with -CommanderScript. It knows the commands a
// production script starts a loaded image with: "h" (halt), "SetPC <hex>", "r" (reset and
// halt), "g" (go) and "exit"/"q".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "debug_client.h"
#include "jlink_probe_info.h"

namespace {

std::map<std::string, std::string> parse_options(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    return options;
}

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Carries out one script line; false ends the script.
bool run_line(korvsim_client::DebugClient& chip, const std::string& line) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command >> argument;
    command = lower(command);
    if (command.empty()) {
        return true;
    }
    std::printf("J-Link>%s\n", line.c_str());
    std::string request;
    if (command == "exit" || command == "q") {
        return false;
    }
    if (command == "h") {
        request = "HALT";
    } else if (command == "g") {
        request = "RESUME";
    } else if (command == "r") {
        request = "RESET 1";
    } else if (command == "setpc" && !argument.empty()) {
        request = "WREG pc " + argument;
    } else {
        std::printf("Unknown command: %s\n", line.c_str());
        return true;
    }
    if (!chip.request(request)) {
        std::printf("ERROR: %s\n", chip.error().c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // korvsim going away is reported like any failed command, as the real program does.
    std::signal(SIGPIPE, SIG_IGN);
    auto options = parse_options(argc, argv);
    std::printf("J-Link Commander stand-in for korvsim\n");
    if (options.count("-SelectEmuBySN") != 0 &&
        std::strtoul(options["-SelectEmuBySN"].c_str(), nullptr, 10) !=
            korvsim_client::standin_jlink_serial()) {
        std::printf("Connecting to J-Link via USB...FAILED: no probe with serial number %s\n",
                    options["-SelectEmuBySN"].c_str());
        return 1;
    }
    if (lower(options["-IF"]) != "jtag" || lower(options["-device"]) != "risc-v") {
        std::printf("ERROR: the simulated chips are RISC-V targets on JTAG\n");
        return 1;
    }
    // A probe behind a slow hub keeps the Commander connecting for a while: the time a host has
    // to stop a run while its Commander still works.
    if (const char* wait_ms = std::getenv("KORVSIM_JLINKEXE_CONNECT_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(wait_ms, nullptr, 10)));
    }
    korvsim_client::DebugClient chip;
    if (!chip.connect_from_env()) {
        std::printf("Connecting to target...FAILED: %s\n", chip.error().c_str());
        return 1;
    }
    std::printf("Connecting to target...Connected.\n");
    if (options.count("-CommanderScript") == 0) {
        std::fprintf(stderr, "No command file given (-CommanderScript)\n");
        return 1;
    }
    std::ifstream script(options["-CommanderScript"]);
    if (!script) {
        std::fprintf(stderr, "Cannot open command file %s\n", options["-CommanderScript"].c_str());
        return 1;
    }
    for (std::string line; std::getline(script, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!run_line(chip, line)) {
            break;
        }
    }
    std::printf("Script processing completed.\n");
    return 0;
}
