// What the device records cost, run by hand (never by the tests):
//   records [--db TARGET] [--runs N]
// 1. The records' share of one LoomLine write, in process: open the records (schema check, the
//    sweep of unfinished runs), insert the run's row, allocate a serial number and write its
//    image, take the run's events (facts, a 1 MiB image hashed, the outcome) and complete the row.
//    Goal: under 20 ms a run. Default target: an SQLite file in a temporary folder; --db names
//    another (a postgresql:// URL measures a line's server).
// 2. LoomTrace yield over 100,000 recorded writes in SQLite (4 stations, 30 days, 3 % failed
//    first attempts that pass on the second), as a user runs it: the program started, the answer
//    printed. Goal: under 1 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/records/records_db.h"
#include "app/records/records_session.h"
#include "bench_app.h"
#include "core/korv_log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void print_figures(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double m : ms) {
        sum += m;
    }
    std::printf("%-44s median %7.2f ms  mean %7.2f ms  max %7.2f ms  (%zu runs)\n", what,
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(), ms.size());
}

// One LoomLine write's record, as MainClass and the run's events make it.
double recorded_run(const std::string& db, const fs::path& image, int n) {
    using namespace run_events;
    const auto t0 = Clock::now();
    RecordsSession session;
    RecordsArgs args;
    args.db = db;
    args.station = "bench";
    args.on_duplicate = "warn";
    args.serial_at = "0x3F000";
    args.product = "bench";
    RunConfig config;
    config.param.interface_type = "uart";
    config.param.comport_uart = "/dev/ttyUSB0";
    config.param.chip_type = "kr310";
    if (!session.open(args) || !session.start(config, "write")) {
        throw std::runtime_error("the records cannot be used");
    }
    RunObserver& observer = session;
    observer.on_event(FactLearned{Fact::chip_type, "kr310"});
    observer.on_event(FactLearned{Fact::chip_id, "c84357" + std::to_string(100000 + n)});
    observer.on_event(FactLearned{Fact::jedec_id, "c84016"});
    (void)observer.refusal();
    for (const auto& file : config.file_entries()) {
        observer.on_event(FileStarted{file.path, std::stoull(file.addr, nullptr, 16), 16, false});
        observer.on_event(FileEnded{true, 16});
    }
    observer.on_event(FileStarted{image.string(), 0x10000, 1 << 20, false});
    observer.on_event(FileEnded{true, 1 << 19});
    observer.on_event(RunEnded{Result::success, "", "", "", ""});
    if (!session.finish(true, "")) {
        throw std::runtime_error("the run was not recorded");
    }
    return ms_since(t0);
}

// 100,000 writes: boards of 4 stations over 30 days; every 33rd board fails once first.
void fill(const std::string& path) {
    auto db = RecordsDb::open({DbTarget::Kind::sqlite, path});
    WriteTransaction transaction(*db);
    std::string started, station, chip_id, result;
    soci::statement insert =
        (db->sql().prepare << "INSERT INTO runs (started_at, duration_ms, station, program, "
                              "loom_version, operation, chip_id, result, host, pid) VALUES "
                              "(:started, 5000, :station, 'LoomLine', '1.4.1', 'write', :chip, "
                              ":result, 'bench', 1)",
         soci::use(started), soci::use(station), soci::use(chip_id), soci::use(result));
    int runs = 0;
    for (int board = 0; runs < 100000; ++board) {
        const int retries = board % 33 == 0 ? 1 : 0;
        for (int attempt = 0; attempt <= retries && runs < 100000; ++attempt, ++runs) {
            char when[32];
            std::snprintf(when, sizeof(when), "2026-11-%02dT%02d:%02d:%02d.000Z", 1 + runs % 30,
                          runs / 30 % 24, runs / 720 % 60, runs % 60);
            started = when;
            station = "station-" + std::to_string(board % 4);
            chip_id = "c8435" + std::to_string(1000000 + board);
            result = attempt < retries ? "failure" : "success";
            insert.execute(true);
        }
    }
    transaction.commit();
}

double loomtrace(const fs::path& bin, const std::string& db,
                 const std::vector<std::string>& words) {
    std::vector<std::string> argv = {(bin / "LoomTrace").string(), "--db", "sqlite:" + db};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto t0 = Clock::now();
    ChildProcess run(argv);
    if (run.wait() != 0) {
        throw std::runtime_error("LoomTrace failed");
    }
    return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string db;
    int runs = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--db") {
            db = argv[i + 1];
        } else if (option == "--runs") {
            runs = std::stoi(argv[i + 1]);
        }
    }
    const char* build = std::getenv("LOOM_BUILD_DIR");
    const fs::path bin = fs::path(build != nullptr ? build : LOOM_BUILD_DIR) / "bin";
    const fs::path dir = make_temp_dir(fs::temp_directory_path(), "loom-bench-records");
    if (db.empty()) {
        db = "sqlite:" + (dir / "devices.sqlite").string();
    }
    // The records' own log lines are not what is measured.
    korv_utils::set_output_hook([](std::string_view) {});
    const fs::path image = dir / "image.bin";
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\x5a');

    std::vector<double> costs;
    for (int n = 0; n < runs; ++n) {
        costs.push_back(recorded_run(db, image, n));
    }
    print_figures("records of one write (goal < 20 ms)", costs);

    const std::string big = (dir / "100k.sqlite").string();
    const auto t0 = Clock::now();
    fill(big);
    std::printf("%-44s %7.0f ms\n", "100,000 runs inserted (setup)", ms_since(t0));
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"yield"}, {"yield", "--by", "station"}, {"yield", "--by", "day"}}) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            ms.push_back(loomtrace(bin, big, words));
        }
        std::string what = "LoomTrace";
        for (const auto& word : words) {
            what += " " + word;
        }
        print_figures((what + " (goal < 1 s)").c_str(), ms);
    }
    fs::remove_all(dir);
    return 0;
}
