// The device records end to end: what LoomLine records of real runs against korvsim, what it
// refuses before the chip is touched, the serial numbers it writes, what LoomTrace answers, and
// records lost in the middle of a run.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/records/serial_record.h"
#include "core/korv_crypto.h"
#include "core/korv_text.h"
#include "core/process_runner.h"
#include "support/loom_harness.h"
#include "support/postgres_server.h"

using nlohmann::json;

namespace loomtest {
namespace {

class RecordsTest : public LoomTest {
  protected:
    // LoomTrace's JSON answer on the records of this test's runs; `notes` gets what it says on
    // standard error.
    json trace(const std::vector<std::string>& words, std::string* notes = nullptr) const {
        const std::string program = std::string(LOOM_BUILD_DIR) + "/bin/LoomTrace";
        std::vector<std::string> argv = {program, "--json"};
        argv.insert(argv.end(), words.begin(), words.end());
        const ProcessOutput out = run_process(program, argv);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        if (notes != nullptr) {
            *notes = out.err;
        }
        return json::parse(out.out, nullptr, false);
    }

    // A write of `file` with serial number at 0x3F000 to the records `db`, on a chip whose erase
    // takes long enough for the records to be lost meanwhile: `lose` runs once the chip erases
    // (after the duplicate check). The board is programmed and says so; its record waits in a
    // journal. The next LoomLine start writes it: run 1 succeeded and its serial is used.
    void lose_records_mid_run(const std::string& db, const std::function<void()>& lose,
                              const std::function<void()>& restore) {
        const std::string file = write("image.bin", pattern(8 * 1024, 26));
        start_chip({"--chip", "kr310", "--erase-ms-per-sector", "1500", "--log", "@frames.jsonl"});
        const std::vector<std::string> args = {"--port",      sim->port(), "--chipname", "kr310",
                                               "--write",     "--flash",   "--start",    "0x10000",
                                               "--file",      file,        "--db",       db,
                                               "--serial-at", "0x3F000",   "--product",  "demo"};
        auto run = start_loomline(args);
        while (frame_count(app.path("frames.jsonl"), "flash_erase") == 0 && !run->exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lose();
        const LoomLineResult lost = finish(*run);
        EXPECT_TRUE(ran(lost, 0, "Record pending: run 1 is kept in " + (app_dir / "log").string()));
        EXPECT_TRUE(lost.has("All programming completed successfully")) << lost.log;
        EXPECT_EQ(flash(0x3F000, 16), serial_record(1));
        restore();
        EXPECT_TRUE(ran(loomline(args), 0, "Records: run 1 (success) written from the journal"));
        const json runs = trace({"--db", db, "runs"});
        ASSERT_EQ(runs.size(), 2u) << runs.dump(2);
        EXPECT_EQ(runs[0].at("result"), "success") << runs[0].dump();
        EXPECT_TRUE(runs[0].at("chip_id").is_string()) << runs[0].dump();
        EXPECT_EQ(runs[0].at("serial").at("state"), "used") << runs[0].dump();
        EXPECT_EQ(trace({"--db", db, "device", runs[0].at("chip_id")})[0].at("files").size(), 2u);
    }
};

// A small file system of its own that the test can fill up; skipped where it cannot be mounted.
class SmallDisk {
  public:
    explicit SmallDisk(const std::filesystem::path& dir) : _dir(dir) {
        std::filesystem::create_directories(dir);
        if (::geteuid() == 0) {
            _mounted = run_process("/bin/mount",
                                   {"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", dir.string()})
                           .exit_code == 0;
        }
    }
    ~SmallDisk() {
        if (_mounted) {
            run_process("/bin/umount", {"umount", _dir.string()});
        }
    }
    bool mounted() const { return _mounted; }

    // Fills the disk up to its last byte.
    void fill() const {
        std::ofstream filler(_dir / "filler", std::ios::binary);
        for (std::size_t block = 64 * 1024; block > 0; block /= 2) {
            const std::string bytes(block, 'x');
            while (filler.write(bytes.data(), static_cast<std::streamsize>(block)).flush()) {
            }
            filler.clear();
        }
    }
    void empty() const { std::filesystem::remove(_dir / "filler"); }

  private:
    std::filesystem::path _dir;
    bool _mounted = false;
};

// Two writes on two chips and one on a chip that refuses writes: a row each, with the chip ids
// the boot information gave, the image and its digest, and the failure's tool code.
TEST_F(RecordsTest, EveryRunIsRecordedWithItsChipAndImages) {
    const Bytes image = pattern(8 * 1024, 24);
    const std::string file = write("image.bin", image);
    const char* macs[] = {"c84357000011", "c84357000012", "c84357000013"};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {"--chip", "kr310", "--mac", macs[i]};
        if (i == 2) {
            args.insert(args.end(), {"--fault", "refuse:flash_decompress_write:40:0006", "--fault",
                                     "refuse:flash_write:40:0006"});
        }
        start_chip(args);
        EXPECT_TRUE(ran(on_chip({"--chipname", "kr310", "--write", "--flash", "--start", "0x10000",
                                 "--file", file}),
                        i == 2 ? 1 : 0));
        sim->stop();
    }
    const json runs = trace({"runs"});
    ASSERT_EQ(runs.size(), 3u) << runs.dump(2);
    std::set<std::string> chip_ids;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(runs[i].at("result"), "success") << runs[i].dump();
        EXPECT_EQ(runs[i].at("operation"), "write");
        EXPECT_EQ(runs[i].at("interface"), "uart");
        ASSERT_TRUE(runs[i].at("chip_id").is_string()) << runs[i].dump();
        chip_ids.insert(runs[i].at("chip_id").get<std::string>());
        const json history = trace({"device", runs[i].at("chip_id")});
        ASSERT_EQ(history.size(), 1u) << history.dump(2);
        ASSERT_EQ(history[0].at("files").size(), 1u) << history.dump(2);
        EXPECT_EQ(history[0].at("files")[0].at("address"), 0x10000);
        EXPECT_EQ(history[0].at("files")[0].at("sha256"),
                  korv_utils::bytearray_to_hexstr(korv_utils::img_create_sha256_data(image)));
    }
    EXPECT_EQ(chip_ids.size(), 2u);
    EXPECT_EQ(runs[2].at("result"), "failure") << runs[2].dump();
    EXPECT_EQ(runs[2].at("tool_code"), "0036") << runs[2].dump();
}

// Ctrl-C while the chip holds back its answer to a write: the link is cut, and the codes the cut
// makes (a write that timed out) are no failure of the board. The run is stopped, with no tool
// code, in its report, its last event and its record, and the yield counts it apart.
TEST_F(RecordsTest, AWriteStoppedBySignalIsStoppedWithoutAToolCode) {
    const std::string file = write("image.bin", pattern(64 * 1024, 28));
    start_chip({"--chip", "kr310", "--log", "@frames.jsonl", "--fault",
                "slow:flash_decompress_write:3000", "--fault", "slow:flash_write:3000"});
    const auto report = work_dir / "report.json";
    const auto events = work_dir / "events.jsonl";
    auto run = start_loomline({"--port", sim->port(), "--chipname", "kr310", "--write", "--flash",
                               "--start", "0x10000", "--file", file, "--report", report.string(),
                               "--events", events.string()});
    const auto frames = app.path("frames.jsonl");
    while (frame_count(frames, "flash_decompress_write") + frame_count(frames, "flash_write") ==
               0 &&
           !run->exited()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run->kill(SIGINT);
    EXPECT_TRUE(ran(finish(*run), 130, "Error: Stopped by signal 2"));

    std::ifstream report_in(report);
    const json result = json::parse(report_in).at("result");
    EXPECT_EQ(result.at("status"), "stopped") << result.dump();
    EXPECT_TRUE(result.at("code").is_null()) << result.dump();
    std::ifstream events_in(events);
    std::string line, last;
    while (std::getline(events_in, line)) {
        last = line;
    }
    const json ended = json::parse(last);
    EXPECT_EQ(ended.at("event"), "run_ended");
    EXPECT_EQ(ended.at("result"), "stopped") << last;
    EXPECT_EQ(ended.at("tool_code"), "") << last;
    const json runs = trace({"runs"});
    ASSERT_EQ(runs.size(), 1u) << runs.dump(2);
    EXPECT_EQ(runs[0].at("result"), "stopped") << runs.dump(2);
    EXPECT_TRUE(runs[0].at("tool_code").is_null()) << runs.dump(2);
    const json yield = trace({"yield"});
    ASSERT_EQ(yield.size(), 1u) << yield.dump(2);
    EXPECT_EQ(yield[0].at("devices"), 0);
    EXPECT_EQ(yield[0].at("stopped"), 1);
}

// An export is put in place whole: a link planted at its path is replaced, not written
// through, and a FIFO there is refused and left as it was.
TEST_F(RecordsTest, AnExportReplacesOnlyARegularFile) {
    start_chip({"--chip", "kr310"});
    const std::string file = write("image.bin", pattern(4096, 27));
    ASSERT_TRUE(ran(on_chip({"--chipname", "kr310", "--write", "--flash", "--start", "0x10000",
                             "--file", file}),
                    0));
    const std::string program = std::string(LOOM_BUILD_DIR) + "/bin/LoomTrace";
    auto export_to = [&](const std::filesystem::path& csv) {
        return run_process(program, {program, "export", "--csv", csv.string()});
    };
    const std::string victim = write("victim.txt", Bytes{'k', 'e', 'e', 'p'});
    const std::filesystem::path link = work_dir / "runs.csv";
    std::filesystem::create_symlink(victim, link);
    const ProcessOutput exported = export_to(link);
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(read(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    const Bytes csv = read(link);
    EXPECT_NE(std::string(csv.begin(), csv.end()).find("kr310"), std::string::npos);

    const std::filesystem::path fifo = work_dir / "runs.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ProcessOutput refused = export_to(fifo);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("it is a FIFO, not a regular file"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A board that comes round again: the default warns and names the earlier run; with
// --on-duplicate refuse the run ends with exit status 1 before a single erase or write frame.
TEST_F(RecordsTest, ADeviceSeenBeforeIsRefusedBeforeAnyEraseOrWrite) {
    const std::string file = write("image.bin", pattern(4 * 1024, 25));
    start_chip({"--chip", "kr310", "--log", "@frames.jsonl"});
    const std::vector<std::string> args = {"--chipname", "kr310",   "--write", "--flash",
                                           "--start",    "0x10000", "--file",  file};
    ASSERT_TRUE(ran(on_chip(args), 0));
    EXPECT_TRUE(ran(on_chip(args), 0, "Warning: this device was programmed before: run 1 at"));
    const auto frames = app.path("frames.jsonl");
    const int erases = frame_count(frames, "flash_erase");
    const int writes =
        frame_count(frames, "flash_decompress_write") + frame_count(frames, "flash_write");
    auto refused = args;
    refused.insert(refused.end(), {"--on-duplicate", "refuse"});
    EXPECT_TRUE(ran(on_chip(refused), 1, "Error: this device was programmed before"));
    EXPECT_EQ(frame_count(frames, "flash_erase"), erases);
    EXPECT_EQ(frame_count(frames, "flash_decompress_write") + frame_count(frames, "flash_write"),
              writes);
    const json runs = trace({"runs", "--result", "failure"});
    ASSERT_EQ(runs.size(), 1u) << runs.dump(2);
}

// Three chips get serials 1, 2 and 3 at 0x3F000, each record checked by the chip's digest like
// the image beside it; a chip that refuses writes after its serial was allocated leaves that
// serial void, and the next chip gets the one after it.
TEST_F(RecordsTest, SerialNumbersAreWrittenOnceAndAFailedRunVoidsItsOwn) {
    const std::string file = write("image.bin", pattern(8 * 1024, 21));
    std::vector<std::unique_ptr<KorvsimProcess>> chips;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> args = {"--chip", "kr310"};
        if (i == 3) {
            args.insert(args.end(), {"--fault", "refuse:flash_decompress_write:40:0006", "--fault",
                                     "refuse:flash_write:40:0006"});
        }
        chips.push_back(std::make_unique<KorvsimProcess>(args));
        const auto run = loomline({"--port", chips.back()->port(), "--chipname", "kr310", "--write",
                                   "--flash", "--start", "0x10000", "--file", file, "--serial-at",
                                   "0x3F000", "--product", "demo"});
        EXPECT_TRUE(
            ran(run, i == 3 ? 1 : 0, "Serial number " + std::to_string(i + 1) + " of demo"));
    }
    for (const int i : {0, 1, 2, 4}) {
        EXPECT_EQ(flash_of(*chips[static_cast<std::size_t>(i)], 0x3F000, 16),
                  serial_record(static_cast<std::uint32_t>(i + 1)))
            << "chip " << i;
    }
    const json runs = trace({"runs"});
    ASSERT_EQ(runs.size(), 5u) << runs.dump(2);
    const char* states[] = {"used", "used", "used", "void", "used"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(runs[i].at("serial").at("serial"), i + 1);
        EXPECT_EQ(runs[i].at("serial").at("state"), states[i]) << runs[i].dump();
        EXPECT_EQ(runs[i].at("result"), i == 3 ? "failure" : "success");
    }
}

// Records that cannot be opened end the run before a single frame reaches the chip.
TEST_F(RecordsTest, UnusableRecordsTouchNoChip) {
    const std::string file = write("image.bin", pattern(1024, 22));
    const std::string blocker = write("not-a-folder", Bytes{1});
    for (const std::string& db :
         {"postgresql://loom:secret@/loom?host=" + (work_dir / "no-server").string() +
              "&connect_timeout=2",
          "sqlite:" + blocker + "/devices.sqlite", std::string("mysql://db/loom")}) {
        start_chip({"--chip", "kr310", "--log", "@frames.jsonl"});
        const auto run = on_chip({"--chipname", "kr310", "--write", "--flash", "--start", "0x10000",
                                  "--file", file, "--db", db});
        EXPECT_TRUE(ran(run, 1, "Error: ")) << db;
        sim->stop();
        EXPECT_EQ(read_file(app.path("frames.jsonl")).size(), 0u) << db;
        EXPECT_FALSE(run.has("secret")) << run.log;
    }
}

// The records' server stops while the chip is erased: the run still ends with exit status 0 (the
// board is programmed) and keeps its record in a journal, which the next start writes.
TEST_F(RecordsTest, ARecordLostWithItsServerIsWrittenAtTheNextStart) {
    if (!PostgresServer::programs()) {
        GTEST_SKIP() << kNoPostgres;
    }
    PostgresServer server;
    lose_records_mid_run(
        server.new_database(), [&] { server.stop_now(); }, [&] { server.start(); });
}

// The disk of the records fills up while the chip is erased: as with a lost server; and while
// the disk is full, LoomTrace still answers, with the run as the records hold it (it closes no
// run) and a note of the journal that waits.
TEST_F(RecordsTest, ARecordLostToAFullDiskIsWrittenAtTheNextStart) {
    const SmallDisk disk(work_dir / "small-disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root and mount)";
    }
    const std::string db = "sqlite:" + (work_dir / "small-disk" / "devices.sqlite").string();
    lose_records_mid_run(
        db, [&] { disk.fill(); },
        [&] {
            std::string notes;
            const json runs = trace({"--db", db, "runs"}, &notes);
            ASSERT_EQ(runs.size(), 1u) << runs.dump(2);
            EXPECT_EQ(runs[0].at("result"), "running") << runs[0].dump();
            EXPECT_NE(notes.find("Note: 1 run record(s) wait in journals in"), std::string::npos)
                << notes;
            disk.empty();
        });
}

// A line of two stations on one PostgreSQL server: two LoomGang processes with three boards each,
// started together, get six distinct serial numbers; a station stopped mid-run leaves its runs
// stopped or failed, their serial numbers void, and nothing running.
TEST_F(RecordsTest, TwoStationsShareOnePostgresqlServer) {
    if (!PostgresServer::programs()) {
        GTEST_SKIP() << kNoPostgres;
    }
    PostgresServer server;
    const std::string db = server.new_database();
    const std::string file = write("image.bin", pattern(16 * 1024, 23));
    const std::string gang = std::string(LOOM_BUILD_DIR) + "/bin/LoomGang";
    const auto start_station = [&](const std::string& station,
                                   const std::vector<std::unique_ptr<KorvsimProcess>>& boards) {
        std::string ports;
        for (const auto& board : boards) {
            ports += (ports.empty() ? "" : ",") + board->port();
        }
        return std::make_unique<BackgroundProcess>(
            gang, std::vector<std::string>{gang,
                                           "--ports",
                                           ports,
                                           "--work-dir",
                                           (work_dir / ("copies-" + station)).string(),
                                           "--db",
                                           db,
                                           "--station",
                                           station,
                                           "--product",
                                           "demo",
                                           "--",
                                           "--chipname",
                                           "kr310",
                                           "--write",
                                           "--flash",
                                           "--start",
                                           "0x10000",
                                           "--file",
                                           file,
                                           "--serial-at",
                                           "0x3F000"});
    };
    const auto boards = [](int count, const std::vector<std::string>& args) {
        std::vector<std::unique_ptr<KorvsimProcess>> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(std::make_unique<KorvsimProcess>(args));
        }
        return list;
    };
    {
        const auto a_boards = boards(3, {"--chip", "kr310"});
        const auto b_boards = boards(3, {"--chip", "kr310"});
        auto a = start_station("A", a_boards);
        auto b = start_station("B", b_boards);
        const ProcessOutput a_out = a->wait();
        const ProcessOutput b_out = b->wait();
        ASSERT_EQ(a_out.exit_code, 0) << a_out.out;
        ASSERT_EQ(b_out.exit_code, 0) << b_out.out;
        EXPECT_NE(a_out.out.find("serial"), std::string::npos) << a_out.out;
    }
    // Station B again, with boards whose erase takes long: stopped while they erase.
    const auto slow = boards(3, {"--chip", "kr310", "--erase-ms-per-sector", "10000"});
    auto b = start_station("B", slow);
    for (int wait = 0; wait < 300 && trace({"--db", db, "runs", "--result", "running"}).size() < 3;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    b->kill(SIGTERM);
    EXPECT_EQ(b->wait().exit_code, 1);

    const json runs = trace({"--db", db, "runs"});
    ASSERT_EQ(runs.size(), 9u) << runs.dump(2);
    std::set<long long> serials;
    std::map<std::string, int> stations;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const json& run = runs[i];
        serials.insert(run.at("serial").at("serial").get<long long>());
        ++stations[run.at("station").get<std::string>()];
        if (i < 6) {
            EXPECT_EQ(run.at("result"), "success") << run.dump();
            EXPECT_EQ(run.at("serial").at("state"), "used") << run.dump();
        } else {
            EXPECT_NE(run.at("result"), "success") << run.dump();
            EXPECT_NE(run.at("result"), "running") << run.dump();
            EXPECT_EQ(run.at("serial").at("state"), "void") << run.dump();
        }
    }
    EXPECT_EQ(serials.size(), 9u);
    EXPECT_EQ(stations["A"], 3);
    EXPECT_EQ(stations["B"], 6);
}

}  // namespace
}  // namespace loomtest
