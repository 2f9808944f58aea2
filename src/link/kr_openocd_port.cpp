// The OpenOCD link: starting the server, the console conversation and memory through it.
#include "link/kr_openocd_port.h"

#include <cstdio>
#include <fstream>

#include "chipsupport/chip_support_module.h"
#include "core/korv_error.h"
#include "core/korv_error_codes.h"
#include "core/korv_utils.h"
#include "core/run_child_record.h"
#include "core/run_stop.h"
#include "core/run_temp_dir.h"
#include "link/openocd_output.h"
#include "link/tcp_listeners.h"

namespace fs = std::filesystem;
namespace ku = korv_utils;

namespace {

constexpr std::int64_t kConnectTimeoutMs = 10000;
constexpr std::int64_t kConnectRetryMs = 20;
constexpr int kMarkerTimeoutMs = 10000;
constexpr int kShutdownWaitMs = 2000;
constexpr std::size_t kLargestLineWrite = 32;
const char* const kSerialPrefix = "Spindlewerk Prog ";
const char* const kLoadFileName = "openocd_load_data.bin";

std::unique_ptr<OpenocdServer> start_thread_server(const OpenocdServerSettings& settings) {
    auto server = std::make_unique<ThreadOpenocdServer>(settings);
    server->start();
    return server;
}

// OpenOCD reads a command line as Tcl: a path goes in as it is only when it holds nothing Tcl
// would substitute or split.
bool plain_path(const std::string& path) {
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string openocd_number(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

KorvOpenocdPort::KorvOpenocdPort(Clock& clock, std::uint16_t console_port, OpenocdEnv env)
    : MailboxLink(clock),
      _env(std::move(env)),
      _configured_port(console_port),
      _console(_env.make_transport ? _env.make_transport() : make_tcp_console_transport(), clock) {
    if (!_env.start_server) {
        _env.start_server = start_thread_server;
    }
    if (!_env.port_taken) {
        _env.port_taken = [](std::uint16_t port) {
            return listening_socket_inode(port).has_value();
        };
    }
}

KorvOpenocdPort::~KorvOpenocdPort() {
    close();
}

bool KorvOpenocdPort::repeat_init(const LinkOpenParams& params) {
    if (_initialised) {
        return false;
    }
    take_probe_settings(params, chipsupport::get_chip_module(params.chip_type).openocd_load_cfg);
    _initialised = true;
    OpenocdServerSettings settings{params.chip_type, params.device, std::nullopt, 0};
    if (!params.probe_sn.empty()) {
        settings.serial = kSerialPrefix + params.probe_sn;
    }
    _sets_speed = openocd_config_files(params.device, params.chip_type).sets_speed;
    bool connected = false;
    try {
        // Made first: making it ends the server a killed run left holding the probe and a port.
        make_run_dir();
        _console_port = console_port_for_run();
        settings.console_port = _console_port;
        _server = _env.start_server(settings);
        if (const auto pid = _server->pid()) {
            record_run_child(_load_dir, *pid);
        }
        connected = connect_console(_speed);
    } catch (const KorvError& e) {
        ku::printf(e.what());
    }
    if (!connected) {
        ku::printf("Failed to connect openocd server");
        ku::set_error_code(ToolCode::ConnectOpenocdServerFail);
        ku::printf(ku::error_code_report(ToolCode::ConnectOpenocdServerFail));
        close();
    }
    return false;
}

// A port that is taken would connect this run to another program's server (another run's
// OpenOCD, a stale one), which would then carry out this run's commands on another board.
std::uint16_t KorvOpenocdPort::console_port_for_run() const {
    if (_configured_port == 0) {
        return free_loopback_port();
    }
    if (_env.port_taken(_configured_port)) {
        throw KorvError("Error: the OpenOCD console port " + std::to_string(_configured_port) +
                        " is in use by another program (openocd_console_port = 0 picks a free "
                        "port for each run)");
    }
    return _configured_port;
}

// Whatever listens on the port must be the server this link started: the port may have been
// taken between the check and the server's start.
bool KorvOpenocdPort::connect_own_console() {
    if (!_console.connect(_console_port)) {
        return false;
    }
    if (_server->owns_listener(_console_port)) {
        return true;
    }
    _console.close();
    if (!std::exchange(_foreign_listener_logged, true)) {
        ku::printf("Error: the OpenOCD console port ", _console_port,
                   " belongs to another program, not to the OpenOCD this run started");
    }
    return false;
}

// Retries until the server listens: it opens its console port only after reading its scripts,
// and answers once the adapter and the target are set up. A server that has ended will never
// answer; its output (logged by its thread) says why.
bool KorvOpenocdPort::connect_console(std::uint32_t speed) {
    const std::int64_t deadline = _clock.now_ms() + kConnectTimeoutMs;
    while (!connect_own_console()) {
        if (_server->exited() || _clock.now_ms() >= deadline || ku::stop_requested()) {
            return false;
        }
        _clock.sleep_ms(kConnectRetryMs);
    }
    if (_sets_speed) {
        command("adapter speed " + openocd_number(speed));
    }
    const std::string text = command_output("");
    // Whatever answered must be the server this link started, and it must be a console.
    return text.find(kOpenocdMarkerSeen) != std::string::npos && !_server->exited();
}

// Writes are not read back, so the server may still have lines to carry out: the marker makes
// sure it did before it is told to leave, and the connection is closed only after the server
// closed it (or a while passed), so that no line is lost to a reset connection.
void KorvOpenocdPort::close() {
    if (_console.connected()) {
        try {
            if_clear_buff();
            command("shutdown");
            _console.close_when_peer_closes(kShutdownWaitMs);
        } catch (const KorvError&) {
            // The server went already; there is nobody left to tell.
        }
    }
    _console.close();
    if (_server) {
        _server->stop();
        _server.reset();
    }
    _initialised = false;
    if (!_load_dir.empty()) {
        std::error_code ec;
        fs::remove_all(_load_dir, ec);
        _load_dir.clear();
    }
}

void KorvOpenocdPort::command(const std::string& line) {
    _console.send_line(line);
}

std::string KorvOpenocdPort::command_output(const std::string& line) {
    if (!line.empty()) {
        command(line);
    }
    command(std::string(kOpenocdMarkerLine));
    return _console.read_until(kOpenocdMarkerSeen, kMarkerTimeoutMs);
}

void KorvOpenocdPort::if_clear_buff() {
    command_output("");
}

LinkStatus KorvOpenocdPort::if_shakehand(const ProbeShakehandSettings& settings) {
    if_clear_buff();
    return MailboxLink::if_shakehand(settings);
}

// The file goes into a private folder rather than the working directory, so that a user's own
// file of that name is never overwritten.
void KorvOpenocdPort::make_run_dir() {
    if (_load_dir.empty()) {
        // A killed run cannot remove its folder nor end its server; the next run does both.
        _load_dir = make_run_temp_dir(fs::temp_directory_path(), "loom-openocd-");
    }
}

const fs::path& KorvOpenocdPort::load_dir() {
    make_run_dir();
    if (!plain_path(_load_dir.string())) {
        throw KorvError("Error: the temporary folder " + _load_dir.string() +
                        " cannot be named on the OpenOCD console");
    }
    return _load_dir;
}

void KorvOpenocdPort::if_raw_write(std::uint32_t address, const Bytes& data) {
    if (data.size() > kLargestLineWrite) {
        const fs::path file = load_dir() / kLoadFileName;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!out.flush()) {
            throw KorvError("Error: cannot write " + file.string());
        }
        // "bin" keeps OpenOCD from taking data that happens to start like an ELF, Intel hex or
        // S-record file for one.
        command("load_image " + file.string() + " " + openocd_number(address) + " bin");
        return;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        command("mwb " + openocd_number(address + i) + " " + openocd_number(data[i]));
    }
}

Bytes KorvOpenocdPort::if_raw_read(std::uint32_t address, std::size_t count) {
    Bytes out;
    if (count <= 4) {
        out = read_bytes(address, count);
    } else {
        const std::size_t lead = (4 - address % 4) % 4;
        if (lead > 0) {
            out = read_bytes(address, lead);
        }
        const Bytes rest = read_words(address + static_cast<std::uint32_t>(lead), count - lead);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

// Every read must show as many bytes as it asked for: anything else is an error text.
Bytes KorvOpenocdPort::read_bytes(std::uint32_t address, std::size_t count) {
    const std::string text =
        command_output("mdb " + openocd_number(address) + " " + openocd_number(count));
    Bytes out = parse_openocd_bytes(text);
    if (out.size() != count) {
        throw openocd_no_memory(text);
    }
    return out;
}

Bytes KorvOpenocdPort::read_words(std::uint32_t address, std::size_t count) {
    _console.discard_arrived();
    const std::string text =
        command_output("mdw " + openocd_number(address) + " " + openocd_number(count / 4));
    Bytes out = parse_openocd_words(text);
    if (out.size() != count / 4 * 4) {
        throw openocd_no_memory(text);
    }
    if (count % 4 != 0) {
        const Bytes tail =
            read_bytes(address + static_cast<std::uint32_t>(count / 4 * 4), count % 4);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
}

bool KorvOpenocdPort::halt_cpu() {
    command("halt");
    return true;
}

int KorvOpenocdPort::reset_cpu(int /*delay_ms*/) {
    command("halt");
    command("reset");
    return 0;
}

bool KorvOpenocdPort::set_pc_msp(const std::string& pc_hex, const std::string& /*msp_hex*/) {
    command("halt");
    // kr310, kr420 and kr420e start at their run address. On the other chips nothing would
    // start the loaded image at all (their reset vector is not taken here, unlike on CK-Link):
    // they start at the image's entry word, as the J-Link link starts them.
    const bool at_run_addr = chipsupport::get_chip_module(_chip_type).probe_start_at_run_addr;
    command("reg pc " + openocd_number(probe_address(at_run_addr ? _run_addr : pc_hex)));
    command("resume");
    return true;
}

std::uint32_t KorvOpenocdPort::image_load_addr() const {
    return probe_address(chipsupport::get_chip_module(_chip_type).openocd_load_cfg.load_addr);
}
