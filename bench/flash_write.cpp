// Flash write benchmark: 1 MiB and 4 MiB of firmware-like data through the loader driver into
// korvsim at 2,000,000 baud with the line rate enforced and a realistic erase time. Prints, per
// size, the run time, the data phase (first data chunk sent to write check answered) against
// the time its bytes need on the line, and the erase, compression and verification times.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "core/loader_options.h"
#include "firmware_like.h"
#include "loader/kr_eflash_loaders.h"
#include "loader/loader_util.h"
#include "loader/xz_prefetch.h"
#include "support/korvsim_process.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kBaud = 2000000;
constexpr int kTxSize = 4104;
// 64 KiB block erases of common parts take about 150 ms, i.e. some 10 ms per 4 KiB sector.
constexpr const char* kEraseMsPerSector = "10";

// Log lines with the time they were printed, so phases can be cut out of a real run.
struct Stamped {
    double at_ms;
    std::string text;
};

double ms_since(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

double first(const std::vector<Stamped>& log, const std::string& prefix, bool last = false) {
    double found = NAN;
    for (const auto& l : log) {
        if (l.text.starts_with(prefix)) {
            found = l.at_ms;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

double number_after(const std::vector<Stamped>& log, const std::string& prefix) {
    for (const auto& l : log) {
        if (l.text.starts_with(prefix)) {
            return std::atof(l.text.c_str() + prefix.size());
        }
    }
    return NAN;
}

// After a binary load the flash loader keeps talking at the boot ROM speed (only ISP mode
// changes the clock), so the line rate of the data phase is the boot speed.
void set_boot_speed(const fs::path& app) {
    fs::path conf = app / "chips/kr310/eflash_loader/eflash_loader_cfg.conf";
    KVConfigParser cfg;
    cfg.read(conf);
    cfg.set("LOAD_CFG", "speed_uart_boot", std::to_string(kBaud));
    cfg.write();
}

struct Figures {
    double total_ms, data_ms, line_ms, erase_ms, compress_ms, verify_ms, write_ms, bringup_ms;
    std::int64_t wire_bytes, stream_bytes;
    bool ok;
};

// With --trace the bring-up lines are printed with their times, to see where it goes.
bool g_trace = false;

Figures bench_one(const fs::path& app, std::size_t size) {
    Bytes fw = firmware_like(size, 42);
    fs::path fw_path = app / ("fw_" + std::to_string(size) + ".bin");
    loader::write_file(fw_path, fw);

    auto c0 = Steady::now();
    Bytes stream = loader::xz_compress(fw);
    double compress_ms = ms_since(c0);

    KorvsimProcess sim({"--chip", "kr310", "--baud-limit", "--erase-ms-per-sector",
                        kEraseMsPerSector, "--pending-interval-ms", "200"});
    RunConfig config;
    config.param.interface_type = "uart";
    config.param.chip_name = config.param.chip_type = "kr310";
    config.param.comport_uart = sim.port();
    config.param.speed_uart = std::to_string(kBaud);
    config.param.erase = "1";
    config.param.chip_xtal = "40m";
    config.files.push_back({"firmware", "0x0", fw_path.string(), std::nullopt});

    std::vector<Stamped> log;
    auto t0 = Steady::now();
    korv_utils::set_output_hook([&](std::string_view line) {
        std::string s(line);
        auto at = s.find(" - ");
        log.push_back({ms_since(t0), at == std::string::npos ? s : s.substr(at + 3)});
    });
    std::string cfg = (app / "chips/kr310/eflash_loader/eflash_loader_cfg.ini").string();
    LoaderArgs args = eflash_loader_parser_init().parse({"--write", "--flash", "-c", cfg});
    auto driver = make_eflash_loader("kr310", "a0", args, config, {});
    t0 = Steady::now();
    RunResult r = driver->run_step();
    double total_ms = ms_since(t0);
    driver->close_serial();
    korv_utils::set_output_hook({});

    for (const auto& l : log) {
        if (!g_trace || l.text.starts_with("Start to write flash")) {
            break;
        }
        std::printf("  %9.1f  %s\n", l.at_ms, l.text.c_str());
    }
    Figures f{};
    f.ok = r.result;
    f.total_ms = total_ms;
    f.compress_ms = compress_ms;
    f.stream_bytes = static_cast<std::int64_t>(stream.size());
    f.data_ms = first(log, "Flash load time cost(ms): ") - first(log, "========= writing ");
    std::int64_t chunks = (f.stream_bytes + kTxSize - 9) / (kTxSize - 8);
    // Frames (4 header + 4 address + data) and 2-byte acknowledgements, plus the write check.
    f.wire_bytes = f.stream_bytes + chunks * (8 + 2) + 4 + 2;
    f.line_ms = static_cast<double>(f.wire_bytes) * 10.0 * 1000.0 / kBaud;
    f.erase_ms = number_after(log, "Erase time cost(ms): ");
    f.verify_ms = first(log, "Verification succeeded", true) - first(log, "SHA caled by host: ");
    // The file's own write: erase start to the last verification line.
    f.write_ms = first(log, "Verification succeeded", true) - first(log, "Start to erase flash");
    f.bringup_ms = first(log, "Start to write flash");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    g_trace = argc > 1 && std::string(argv[1]) == "--trace";
    const char* build = std::getenv("LOOM_BUILD_DIR");
    fs::path bin = fs::path(build ? build : LOOM_BUILD_DIR) / "bin";
    fs::path app = fs::temp_directory_path() / ("loom_bench_" + std::to_string(::getpid()));
    fs::create_directories(app);
    fs::copy(bin / "chips", app / "chips", fs::copy_options::recursive);
    fs::copy(bin / "utils", app / "utils", fs::copy_options::recursive);
    ::setenv("LOOM_APP_DIR", app.c_str(), 1);
    set_boot_speed(app);

    std::printf("flash_write: kr310 on korvsim, %u baud, tx block %d, erase %s ms per 4 KiB\n",
                kBaud, kTxSize, kEraseMsPerSector);
    int status = 0;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20}) {
        Figures f = bench_one(app, size);
        double hidden = f.erase_ms + f.line_ms + f.verify_ms;
        std::printf("\n%zu KiB (xz stream %lld bytes, %.2f:1)%s\n", size / 1024,
                    static_cast<long long>(f.stream_bytes),
                    static_cast<double>(size) / static_cast<double>(f.stream_bytes),
                    f.ok ? "" : "  RUN FAILED");
        std::printf("  total run time          %10.1f ms\n", f.total_ms);
        std::printf("  data phase              %10.1f ms\n", f.data_ms);
        std::printf("  wire bytes (data phase) %10lld\n", static_cast<long long>(f.wire_bytes));
        std::printf("  line time of those      %10.1f ms\n", f.line_ms);
        std::printf("  data phase / line time  %10.3f\n", f.data_ms / f.line_ms);
        std::printf("  erase time              %10.1f ms\n", f.erase_ms);
        std::printf("  compression time        %10.1f ms (alone, hidden behind the erase)\n",
                    f.compress_ms);
        std::printf("  verification            %10.1f ms\n", f.verify_ms);
        std::printf("  erase + line + verify   %10.1f ms\n", hidden);
        std::printf(
            "  file write (erase start to verified) %.1f ms; / (erase + line + verify) %.3f\n",
            f.write_ms, f.write_ms / hidden);
        std::printf("  bring-up before the write (handshake, loader load, flash id) %.1f ms\n",
                    f.bringup_ms);
        std::printf("  total run / (erase + line + verify) %.3f\n", f.total_ms / hidden);
        std::printf("  throughput              %10.0f file bytes/s\n",
                    static_cast<double>(size) * 1000.0 / f.total_ms);
        status |= f.ok ? 0 : 1;
    }
    fs::remove_all(app);
    return status;
}
