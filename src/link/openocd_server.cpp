// Starting OpenOCD and waiting for it.
#include "link/openocd_server.h"

#include <unistd.h>

#include <chrono>
#include <csignal>

#include "chipsupport/chip_support_module.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/korv_utils.h"
#include "core/text_util.h"
#include "link/kr_serial_uart.h"
#include "link/tcp_listeners.h"

namespace fs = std::filesystem;
namespace ku = korv_utils;

namespace {

// How long the server gets to leave after "shutdown", and after SIGTERM.
constexpr auto kGrace = std::chrono::seconds(2);

// OpenOCD repeats each console error in its own output: the answers to the link's marker line
// are left out of the log, as there is one per memory read.
std::string without_marker_answers(const std::string& output) {
    const std::string answer = "invalid command name \"WaitCmd\"";
    std::string kept;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string_view line(output.data() + at, end - at);
        if (!line.starts_with(answer)) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

}  // namespace

OpenocdConfigFiles openocd_config_files(const std::string& device, const std::string& chip_type) {
    const std::string target(chipsupport::chip_facts(chip_type).openocd_target);
    if (device == "rv_dbg_plus") {
        return {"if_rv_dbg_plus.cfg", target, true};
    }
    if (device == "ft2232hl") {
        return {"if_korv_dbg.cfg", target, true};
    }
    // korvsim's JTAG port, for rehearsing without a board.
    if (device == "korvsim") {
        return {"if_korvsim.cfg", target, false, false};
    }
    return {"openocd-usb-spindlewerk.cfg", std::nullopt, true};
}

std::vector<std::string> openocd_arguments(const OpenocdServerSettings& settings,
                                           const fs::path& folder) {
    const OpenocdConfigFiles files = openocd_config_files(settings.device, settings.chip_type);
    std::vector<std::string> args{"-f", (folder / files.adapter).string()};
    if (settings.serial && files.takes_serial) {
        args.insert(args.end(), {"-c", "ftdi_serial \"" + *settings.serial + "\""});
    }
    if (files.target) {
        args.insert(args.end(), {"-f", (folder / *files.target).string()});
    }
    args.insert(args.end(), {"-c", "telnet_port " + std::to_string(settings.console_port), "-c",
                             "gdb_port disabled", "-c", "tcl_port disabled"});
    return args;
}

std::optional<std::string> find_openocd_program(const fs::path& folder, const std::string& system) {
    const bool windows = ku::to_lower(system) == "windows";
    const fs::path own = folder / (windows ? "openocd.exe" : "openocd");
    if (access(own.c_str(), X_OK) == 0) {
        return own.string();
    }
    return windows ? std::nullopt : find_on_search_path("openocd");
}

ThreadOpenocdServer::ThreadOpenocdServer(OpenocdServerSettings settings)
    : _settings(std::move(settings)) {
    if (_settings.serial) {
        ku::printf("SN is ", *_settings.serial);
    }
}

ThreadOpenocdServer::~ThreadOpenocdServer() {
    stop();
}

void ThreadOpenocdServer::start() {
    const fs::path folder = ku::app_path() / "utils" / "openocd";
    const auto program = find_openocd_program(folder, host_system_name());
    if (!program) {
        throw KorvError("Error: openocd was found neither in " + folder.string() +
                        " nor on the search path");
    }
    std::vector<std::string> argv{*program};
    const auto args = openocd_arguments(_settings, folder);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string shown = *program;
    for (const auto& arg : args) {
        shown += " " + arg;
    }
    ku::printf(shown);
    _process = std::make_unique<BackgroundProcess>(*program, argv);
    _thread = std::thread(&ThreadOpenocdServer::run, this);
}

void ThreadOpenocdServer::run() {
    const ProcessOutput output = _process->wait();
    ku::printf(without_marker_answers(output.out));
    std::lock_guard lock(_mutex);
    _ended = true;
    _ended_cv.notify_all();
}

bool ThreadOpenocdServer::exited() const {
    std::lock_guard lock(_mutex);
    return _ended;
}

std::optional<pid_t> ThreadOpenocdServer::pid() const {
    if (!_process || exited()) {
        return std::nullopt;
    }
    return _process->pid();
}

bool ThreadOpenocdServer::owns_listener(std::uint16_t port) const {
    const auto inode = listening_socket_inode(port);
    // Asked while the process runs, so its process ID is still its own.
    return inode && _process && !exited() && process_holds_socket(_process->pid(), *inode);
}

void ThreadOpenocdServer::stop() {
    if (!_thread.joinable()) {
        return;
    }
    {
        std::unique_lock lock(_mutex);
        for (int signal : {SIGTERM, SIGKILL}) {
            if (_ended_cv.wait_for(lock, kGrace, [this] { return _ended; })) {
                break;
            }
            _process->kill(signal);
        }
    }
    _thread.join();
}
