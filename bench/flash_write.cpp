// Flash write benchmark: LoomLine writes firmware-like data into korvsim with the line rate
// enforced and a realistic erase time, as a user runs it (the loader configuration templates'
// boot speed of 500,000 baud, --baudrate 2000000), with the fast link, and again with unchanged
// sectors skipped. Prints, per run, the run time, the data phase (first data chunk sent to write
// check answered, from korvsim's frame log) against the time its bytes need on the line, the
// erase, compression and verification times, the bring-up before the erase and LoomLine's CPU
// time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_app.h"
#include "child_process.h"
#include "firmware_like.h"
#include "frame_log.h"
#include "loader/loader_util.h"
#include "loader/xz_prefetch.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBaud = 2000000;
// The boot speed of the loader configuration templates: without the fast link the flash loader
// keeps talking at it.
constexpr std::uint32_t kBootBaud = 500000;
// 64 KiB block erases of common parts take about 150 ms, i.e. some 10 ms per 4 KiB sector.
constexpr const char* kEraseMsPerSector = "10";
constexpr const char* kChip = "kr310";

struct Figures {
    double total_ms, bringup_ms, erase_ms, data_ms, line_ms, verify_ms, tail_ms, compress_ms;
    double chip_ms, host_gap_ms, erase_to_data_ms, cpu_ms;
    std::int64_t wire_bytes, stream_bytes, chunks;
    int erase_frames, write_frames;  // erase commands and data chunks the chip received
    bool phases;                     // the run had an erase and a data phase to cut
};

// The LoomLine log and the bring-up frames on one time line (ms since LoomLine started).
void print_trace(const ChildProcess& run, const std::vector<Frame>& frames, double offset_ms) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& l : run.lines()) {
        rows.emplace_back(ms_between(run.started(), l.at), l.text);
    }
    for (const auto& f : frames) {
        rows.emplace_back(f.t_ms + offset_ms, std::string("    [korvsim] ") +
                                                  (f.in ? "in  " : "out ") + f.cmd + " " +
                                                  std::to_string(f.len));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [ms, text] : rows) {
        if (text.find("[korvsim] in  flash_erase") != std::string::npos) {
            break;
        }
        std::printf("  %9.1f  %s\n", ms, text.c_str());
    }
}

struct Options {
    bool trace = false;    // print the bring-up on one time line
    bool unpaced = false;  // korvsim without --baud-limit: the round trips without the line
};

// One LoomLine run of the benchmark.
struct Scenario {
    std::string title;
    std::size_t size;
    std::vector<std::string> options;  // LoomLine options besides port, chip and firmware
    std::uint32_t line_baud;           // the data phase's line rate
    bool keep_flash;                   // korvsim starts on the flash the previous run left
    std::ptrdiff_t changed_byte;       // >= 0: this byte of the image differs from before
};

// korvsim on the flash file app/flash.bin, its link at dir/tty and its frame log in
// dir/frames.jsonl.
ChildProcess start_korvsim(const fs::path& bin, const fs::path& app, const fs::path& dir,
                           bool unpaced) {
    auto argv = std::vector<std::string>(
        {(bin / "korvsim").string(), "--link", (dir / "tty").string(), "--chip", kChip,
         "--flash-file", (app / "flash.bin").string(), "--erase-ms-per-sector", kEraseMsPerSector,
         "--pending-interval-ms", "200", "--log", (dir / "frames.jsonl").string()});
    if (!unpaced) {
        argv.push_back("--baud-limit");
    }
    return ChildProcess(argv);
}

double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void cut_phases(Figures& f, const ChildProcess& run, const std::vector<Frame>& frames,
                std::uint32_t paced_baud, bool trace) {
    WritePhases p = write_phases(frames, paced_baud);
    // korvsim's clock started with korvsim; LoomLine logs "Start to erase flash" just before
    // it sends the erase command, which puts both on the benchmark's time line.
    double erase_at = ms_between(run.started(), stamp_of(run, "Start to erase flash"));
    double offset = erase_at - p.erase_start_ms;
    if (trace) {
        print_trace(run, frames, offset);
    }
    f.phases = true;
    f.bringup_ms = erase_at;
    f.erase_ms = p.erase_end_ms - p.erase_start_ms;
    f.data_ms = p.data_end_ms - p.data_start_ms;
    f.wire_bytes = p.data_wire_bytes;
    f.erase_to_data_ms = p.data_start_ms - p.erase_end_ms;
    f.chip_ms = p.chip_ms;
    f.host_gap_ms = p.host_gap_ms;
    f.chunks = p.data_chunks;
    f.verify_ms = p.verify_end_ms - p.data_end_ms;
    f.tail_ms = f.total_ms - (p.verify_end_ms + offset);
}

Figures bench_one(const fs::path& bin, const fs::path& app, const Scenario& sc, Options opt) {
    Bytes fw = firmware_like(sc.size, 42);
    if (sc.changed_byte >= 0) {
        fw[static_cast<std::size_t>(sc.changed_byte)] ^= 0x5A;
    }
    fs::path fw_path = app / ("fw_" + std::to_string(sc.size) + ".bin");
    loader::write_file(fw_path, fw);
    Figures f{};
    // LoomLine logs no compression time; this is the same encoder call on the same bytes.
    auto c0 = Steady::now();
    f.stream_bytes = static_cast<std::int64_t>(loader::xz_compress(fw).size());
    f.compress_ms = ms_between(c0, Steady::now());

    if (!sc.keep_flash) {
        fs::remove(app / "flash.bin");
    }
    fs::path sim_dir = make_temp_dir(app, "korvsim");
    std::string frame_log = (sim_dir / "frames.jsonl").string();
    ChildProcess sim = start_korvsim(bin, app, sim_dir, opt.unpaced);
    if (!sim.wait_for_line("READY ", 10000)) {
        throw std::runtime_error("korvsim did not become ready");
    }
    std::vector<std::string> argv = {(bin / "LoomLine").string(),
                                     "--port",
                                     (sim_dir / "tty").string(),
                                     "--chipname",
                                     kChip,
                                     "--baudrate",
                                     std::to_string(kBaud)};
    argv.insert(argv.end(), sc.options.begin(), sc.options.end());
    argv.insert(argv.end(), {"--firmware", fw_path.string()});
    double cpu0 = children_cpu_ms();
    ChildProcess run(argv);
    int exit_code = run.wait();
    f.cpu_ms = children_cpu_ms() - cpu0;
    sim.terminate();
    if (exit_code != 0) {
        std::string last = run.lines().empty() ? "" : run.lines().back().text;
        throw std::runtime_error("LoomLine failed (exit status " + std::to_string(exit_code) +
                                 "): " + last);
    }
    f.total_ms = ms_between(run.started(), run.ended());
    f.line_ms = 0;
    std::vector<Frame> frames = read_frame_log(frame_log);
    for (const auto& fr : frames) {
        f.erase_frames += fr.in && fr.cmd == "flash_erase";
        f.write_frames += fr.in && (fr.cmd == "flash_write" || fr.cmd == "flash_decompress_write");
    }
    if (f.erase_frames > 0) {
        cut_phases(f, run, frames, opt.unpaced ? 0 : sc.line_baud, opt.trace);
        f.line_ms = static_cast<double>(f.wire_bytes) * 10.0 * 1000.0 / sc.line_baud;
    }
    fs::remove_all(sim_dir);
    return f;
}

// The figures against the line time; meaningless when korvsim did not pace the line.
void print_line_figures(const Figures& f) {
    double floor_ms = f.erase_ms + f.line_ms + f.verify_ms;
    std::printf("  wire bytes in the data phase             %10lld\n",
                static_cast<long long>(f.wire_bytes));
    std::printf("  line time of those bytes                 %10.1f ms\n", f.line_ms);
    std::printf("  data phase / line time                   %10.3f  (goal <= 1.05)\n",
                f.data_ms / f.line_ms);
    std::printf("  erase + line time + verification         %10.1f ms\n", floor_ms);
    std::printf("  total / (erase + line + verification)    %10.3f\n", f.total_ms / floor_ms);
    std::printf("  (total - bring-up) / (erase + line + v.) %10.3f\n",
                (f.total_ms - f.bringup_ms) / floor_ms);
}

void print_phases(const Figures& f, bool paced) {
    std::printf("  bring-up (start to first erase)          %10.1f ms\n", f.bringup_ms);
    std::printf("  erase time                               %10.1f ms\n", f.erase_ms);
    std::printf("  erase answered to first chunk sent       %10.1f ms\n", f.erase_to_data_ms);
    std::printf("  data phase (first chunk to write check)  %10.1f ms\n", f.data_ms);
    std::printf("    of it: chip, chunk arrival to answer    %10.1f ms (%lld chunks)\n", f.chip_ms,
                static_cast<long long>(f.chunks));
    std::printf("    of it: host, answer to next chunk sent  %10.1f ms\n", f.host_gap_ms);
    std::printf("  verification (write check to digest)     %10.1f ms\n", f.verify_ms);
    std::printf("  after verification (to exit)             %10.1f ms\n", f.tail_ms);
    if (paced) {
        print_line_figures(f);
    }
}

void print_figures(const Scenario& sc, const Figures& f, bool paced) {
    std::printf("\n%s: %zu KiB (xz stream %lld bytes, %.2f:1)\n", sc.title.c_str(), sc.size / 1024,
                static_cast<long long>(f.stream_bytes),
                static_cast<double>(sc.size) / static_cast<double>(f.stream_bytes));
    std::printf("  total run time (LoomLine start to exit)  %10.1f ms\n", f.total_ms);
    std::printf("  erase commands / data chunks sent        %6d / %d\n", f.erase_frames,
                f.write_frames);
    std::printf("  LoomLine CPU time per MiB                %10.1f ms  (goal <= 250)\n",
                f.cpu_ms * static_cast<double>(1 << 20) / static_cast<double>(sc.size));
    std::printf("  compression alone (liblzma, same filter) %10.1f ms\n", f.compress_ms);
    std::printf("  throughput                               %10.0f file bytes/s\n",
                static_cast<double>(sc.size) * 1000.0 / f.total_ms);
    if (f.phases) {
        print_phases(f, paced);
    }
}

// The runs in order: each "again" run starts on the flash the run before it left.
std::vector<Scenario> scenarios() {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::vector<std::string> fast = {"--fast-link"};
    const std::vector<std::string> skip = {"--fast-link", "--skip-unchanged"};
    return {
        {"default (data at the boot speed)", kMiB, {}, kBootBaud, false, -1},
        {"--fast-link", kMiB, fast, kBaud, false, -1},
        {"--fast-link --skip-unchanged, same image again", kMiB, skip, kBaud, true, -1},
        {"--fast-link --skip-unchanged, one byte changed", kMiB, skip, kBaud, true, 0x54321},
        {"--fast-link", 4 * kMiB, fast, kBaud, false, -1},
    };
}

void print_goals(const std::vector<Figures>& f) {
    std::printf("\nGoals (1 MiB)\n");
    std::printf("  --fast-link total / default total        %10.3f  (goal <= 0.55)\n",
                f[1].total_ms / f[0].total_ms);
    std::printf("  same image skipped / first write total   %10.3f  (goal <= 0.35)\n",
                f[2].total_ms / f[1].total_ms);
    std::printf("  one byte changed: erases / chunks        %6d / %d  (goal 1 / 1)\n",
                f[3].erase_frames, f[3].write_frames);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        opt.trace |= arg == "--trace";
        opt.unpaced |= arg == "--unpaced";
        if (arg != "--trace" && arg != "--unpaced") {
            std::fprintf(stderr, "usage: flash_write [--trace] [--unpaced]\n");
            return 2;
        }
    }
    const char* build = std::getenv("LOOM_BUILD_DIR");
    fs::path bin = fs::path(build ? build : LOOM_BUILD_DIR) / "bin";
    int status = 0;
    fs::path app;
    try {
        app = make_app_dir(bin);
        std::printf(
            "flash_write: LoomLine --baudrate %u -> korvsim %s (boot speed %u)%s, erase %s "
            "ms per 4 KiB sector\n",
            kBaud, kChip, kBootBaud, opt.unpaced ? ", line rate NOT enforced" : "",
            kEraseMsPerSector);
        std::vector<Figures> figures;
        for (const auto& sc : scenarios()) {
            figures.push_back(bench_one(bin, app, sc, opt));
            print_figures(sc, figures.back(), !opt.unpaced);
        }
        print_goals(figures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flash_write: %s\n", e.what());
        status = 1;
    }
    if (!app.empty()) {
        std::error_code ec;
        fs::remove_all(app, ec);
    }
    return status;
}
