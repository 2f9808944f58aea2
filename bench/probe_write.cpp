// Probe path benchmark: LoomLine writes 256 KiB of firmware-like data into korvsim through the
// real OpenOCD on korvsim's JTAG port, and the same image over UART at 2,000,000 baud with the
// line rate enforced, for comparison. Prints, per path, the flash loader load time, the flash
// write time with its throughput, and the whole run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_app.h"
#include "child_process.h"
#include "firmware_like.h"
#include "loader/loader_util.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = 256 * 1024;
constexpr std::uint32_t kBaud = 2000000;
constexpr const char* kChip = "kr310";

// total_ms and load_ms are measured here from process and log line times, while write_ms is the
// number LoomLine logs itself.
struct Figures {
    double total_ms, load_ms, write_ms;
};

// A port nothing listens on now, for OpenOCD's console.
std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, which makes the kernel pick an unused one. getsockname then
    // writes the chosen port back into addr.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free TCP port");
    }
    // The socket is closed so that OpenOCD can bind the port itself.
    close(fd);
    return ntohs(addr.sin_port);
}

// The figures of one LoomLine run against a running korvsim.
Figures run_loomline(const std::vector<std::string>& argv) {
    ChildProcess run(argv);
    // Waiting for the exit also collects the whole log, which the searches below rely on.
    const int exit_code = run.wait();
    if (exit_code != 0) {
        const std::string last = run.lines().empty() ? "" : run.lines().back().text;
        throw std::runtime_error("LoomLine failed (exit status " + std::to_string(exit_code) +
                                 "): " + last);
    }
    Figures f{};
    f.total_ms = ms_between(run.started(), run.ended());
    // The load time runs from the line announcing the loader to the one that opens the flash
    // parameter step. A run that lacks either line ends in an exception.
    f.load_ms = ms_between(stamp_of(run, "Load eflash_loader.bin via"),
                           stamp_of(run, "========= flash set param ========="));
    f.write_ms = value_after(run, "Flash load time cost(ms): ");
    return f;
}

// ChildProcess can be neither copied nor moved, so the running simulator is handed over by
// pointer. Its flash file lies in the caller's fresh directory, which keeps the two paths from
// sharing flash contents.
std::unique_ptr<ChildProcess> start_korvsim(const fs::path& bin, const fs::path& dir,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv{(bin / "korvsim").string(),
                                  "--link",
                                  (dir / "tty").string(),
                                  "--chip",
                                  kChip,
                                  "--flash-file",
                                  (dir / "flash.bin").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<ChildProcess>(argv);
    // LoomLine must not start before the simulator reports that it is ready. This wait also
    // guarantees that lines() is not empty for the caller.
    if (!sim->wait_for_line("READY ", 10000)) {
        throw std::runtime_error("korvsim did not become ready");
    }
    return sim;
}

Figures bench_uart(const fs::path& bin, const fs::path& app, const fs::path& fw) {
    const fs::path dir = make_temp_dir(app, "korvsim");
    auto sim = start_korvsim(bin, dir, {"--baud-limit"});
    const Figures f =
        run_loomline({(bin / "LoomLine").string(), "--port", (dir / "tty").string(), "--chipname",
                      kChip, "--baudrate", std::to_string(kBaud), "--firmware", fw.string()});
    // The simulator is stopped before its directory, with the link and flash file, is removed.
    sim->terminate();
    fs::remove_all(dir);
    return f;
}

Figures bench_openocd(const fs::path& bin, const fs::path& app, const fs::path& fw) {
    const fs::path dir = make_temp_dir(app, "korvsim");
    // No fixed port is given: the one in use is read back from the simulator's first output line,
    // so "JTAG 4567" yields "4567" below.
    auto sim = start_korvsim(bin, dir, {"--jtag-port", "0"});
    const std::string jtag = sim->lines().front().text;  // "JTAG <port>", before READY
    if (!jtag.starts_with("JTAG ")) {
        throw std::runtime_error("korvsim did not report its JTAG port");
    }
    ::setenv("KORVSIM_JTAG_PORT", jtag.substr(5).c_str(), 1);
    // These edits stay in the shared application directory, and the JTAG port variable stays in
    // the environment for LoomLine and what it starts. They must be in place before the run
    // begins.
    set_loader_key(app, kChip, "openocd_config", "korvsim");
    set_loader_key(app, kChip, "openocd_console_port", std::to_string(free_port()));
    const Figures f = run_loomline({(bin / "LoomLine").string(), "--interface", "openocd",
                                    "--chipname", kChip, "--firmware", fw.string()});
    sim->terminate();
    fs::remove_all(dir);
    return f;
}

void print_figures(const char* path, const Figures& f) {
    std::printf("\n%s\n", path);
    std::printf("  total run time (LoomLine start to exit)  %10.1f ms\n", f.total_ms);
    std::printf("  flash loader load                        %10.1f ms\n", f.load_ms);
    std::printf("  flash write (\"Flash load time cost\")     %10.1f ms\n", f.write_ms);
    // For example, 262,144 bytes written in 2000 ms give 131,072 bytes/s. The divisor is the
    // logged write time, not the whole run.
    std::printf("  write throughput                         %10.0f file bytes/s\n",
                static_cast<double>(kSize) * 1000.0 / f.write_ms);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: probe_write\n");
        return 2;
    }
    // The environment variable takes precedence over the build directory compiled in as a macro.
    const char* build = std::getenv("LOOM_BUILD_DIR");
    const fs::path bin = fs::path(build ? build : LOOM_BUILD_DIR) / "bin";
    int status = 0;
    fs::path app;
    try {
        app = make_app_dir(bin);
        // Without the fast link the flash loader keeps talking at the boot speed, so this key has
        // to be raised for the UART data to travel at kBaud.
        set_loader_key(app, kChip, "speed_uart_boot", std::to_string(kBaud));
        const fs::path fw = app / "fw.bin";
        // The fixed seed makes the image the same on every run, and both paths write this one
        // file.
        loader::write_file(fw, firmware_like(kSize, 42));
        std::printf("probe_write: LoomLine -> korvsim %s, %zu KiB of firmware-like data\n", kChip,
                    kSize / 1024);
        // The UART path runs first, before bench_openocd changes the loader configuration.
        print_figures("UART, 2000000 baud enforced", bench_uart(bin, app, fw));
        print_figures("OpenOCD (remote_bitbang to korvsim's JTAG port)",
                      bench_openocd(bin, app, fw));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "probe_write: %s\n", e.what());
        status = 1;
    }
    // This runs after success and failure alike. The path is empty when make_app_dir threw, and
    // the error_code overload keeps a failed removal from throwing out of main.
    if (!app.empty()) {
        std::error_code ec;
        fs::remove_all(app, ec);
    }
    return status;
}
