// The device records on SQLite and PostgreSQL: targets and the URL forms, the records file, the
// serial record, rows written from run events, duplicates, serial numbers, runs a killed process
// left unfinished, the journals of records the records could not take, and LoomTrace's answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/records/db_target.h"
#include "app/records/journal_replay.h"
#include "app/records/records_db.h"
#include "app/records/records_schema.h"
#include "app/records/run_journal.h"
#include "app/records/run_record.h"
#include "app/records/serial_record.h"
#include "app/records/serial_store.h"
#include "app/records/trace_output.h"
#include "app/records/trace_queries.h"
#include "core/korv_error.h"
#include "core/korv_text.h"
#include "core/text_util.h"
#include "support/app_dir.h"
#include "support/postgres_server.h"
#include "support/test_data.h"

using namespace run_events;

namespace {

std::string read_text(const std::filesystem::path& path) {
    const Bytes bytes = loomtest::read_file(path);
    return {bytes.begin(), bytes.end()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    loomtest::write_file(path, Bytes(text.begin(), text.end()));
}

TEST(RecordsTarget, ReadsTheOptionAndNeverShowsAPassword) {
    struct Case {
        const char* text;
        std::optional<DbTarget::Kind> kind;
        const char* shown;
    };
    const Case cases[] = {
        {"none", DbTarget::Kind::none, "none"},
        {"sqlite:/var/lib/line/devices.sqlite", DbTarget::Kind::sqlite,
         "/var/lib/line/devices.sqlite"},
        {"postgresql://line:s3cr%40t@db.local:5433/loom?sslmode=require&password=x",
         DbTarget::Kind::postgresql, "postgresql://line@db.local:5433/loom?sslmode=require"},
        {"postgres://line@db/loom", DbTarget::Kind::postgresql, "postgres://line@db/loom"},
        {"postgresql:///loom?host=/run/pg&password=x#f", DbTarget::Kind::postgresql,
         "postgresql:///loom?host=/run/pg#f"},
        {"mysql://db/loom", std::nullopt, ""},
        {"sqlite:", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto target = parse_db_target(c.text);
        ASSERT_EQ(target.has_value(), c.kind.has_value()) << c.text;
        if (target) {
            EXPECT_EQ(target->kind, *c.kind) << c.text;
            EXPECT_EQ(target->shown(), c.shown);
        }
    }
}

TEST(RecordsSerial, RecordIsMagicSerialReservedAndCrc) {
    EXPECT_EQ(korv_utils::bytearray_to_hexstr(serial_record(1)),
              "4c4d534e0100000000000000b68db9db");
    EXPECT_EQ(korv_utils::bytearray_to_hexstr(serial_record(0x12345678)),
              "4c4d534e7856341200000000d95a68ad");
}

// The records file in a log folder others may write: a link or another kind of file planted at
// its name (or at its write-ahead log's) is refused and left as it is; nothing is created at a
// link's target.
TEST(RecordsFile, APlantedLinkOrOtherFileIsRefusedAndLeftUntouched) {
    loomtest::AppDir dir;
    const auto log = dir.dir() / "log";
    const auto victim = dir.dir() / "victim.txt";
    const auto dangling = dir.dir() / "not-there.sqlite";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& records)> plant;
        const char* says;
    };
    const Case cases[] = {
        {"link to a file", [&](const auto& at) { std::filesystem::create_symlink(victim, at); },
         "is a symbolic link; left untouched"},
        {"link to nothing", [&](const auto& at) { std::filesystem::create_symlink(dangling, at); },
         "is a symbolic link; left untouched"},
        {"FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "is not a regular file of your own"},
        {"folder", [](const auto& at) { std::filesystem::create_directory(at); },
         "is not a regular file of your own"},
        {"link as its log",
         [&](const auto& at) {
             RecordsDb::open({DbTarget::Kind::sqlite, at.string()});
             std::filesystem::remove(at.string() + "-wal");
             std::filesystem::create_symlink(victim, at.string() + "-wal");
         },
         "-wal is a symbolic link; left untouched"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(log);
        std::filesystem::create_directories(log);
        write_text(victim, "not a database");
        const auto records = log / "devices.sqlite";
        c.plant(records);
        try {
            RecordsDb::open({DbTarget::Kind::sqlite, records.string()});
            ADD_FAILURE() << c.name << ": opened";
        } catch (const KorvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_EQ(read_text(victim), "not a database") << c.name;
        EXPECT_FALSE(std::filesystem::exists(dangling)) << c.name;
    }
}

// LoomTrace's table writes the text of the records with its control characters escaped: a
// station name cannot end a line or send the terminal an escape sequence.
TEST(RecordsTrace, TheTableEscapesControlCharacters) {
    struct Case {
        const char* station;
        const char* shown;
    };
    const Case cases[] = {
        {"A\nB", "A\\nB"},
        {"red\x1b[31m", "red\\x1b[31m"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},
        {"cut\xff", "cut\\xff"},
        {"Linie 3 \xc3\xa4", "Linie 3 \xc3\xa4"},
    };
    for (const auto& c : cases) {
        RunRow row;
        row.station = c.station;
        row.result = "success";
        std::ostringstream out;
        print_runs(out, {row}, false);
        const std::string table = out.str();
        EXPECT_NE(table.find(c.shown), std::string::npos) << table;
        const std::string body = table.substr(table.find('\n') + 1);
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << table;
        EXPECT_EQ(body.find('\x1b'), std::string::npos) << table;
    }
}

// Every form of a PostgreSQL URL that docs/records.md shows reaches the server: user and a
// percent-encoded password, host and port over TCP (or the port from PGPORT), the database as
// the path, with and without parameters, a password from PGPASSWORD, and the socket folder as a
// parameter. A wrong password is refused (the server checks it) and not shown.
TEST(RecordsPostgresql, EveryDocumentedUrlFormConnects) {
    if (!loomtest::PostgresServer::programs()) {
        GTEST_SKIP() << loomtest::kNoPostgres;
    }
    loomtest::PostgresServer server(loomtest::PostgresServer::Listen::socket_and_loopback);
    const std::string socket_url = server.new_database();
    const std::string port = std::to_string(server.port());
    const std::string user = loomtest::PostgresServer::user();
    const std::string secret = korv_utils::replace_all(
        korv_utils::replace_all(loomtest::PostgresServer::password(), "@", "%40"), " ", "%20");
    const std::string at = "@127.0.0.1:" + port + "/loom_1";
    struct Case {
        std::string url;
        std::map<std::string, std::string> environment;
        bool connects;
    };
    const Case cases[] = {
        {"postgresql://" + user + ":" + secret + at, {}, true},
        {"postgres://" + user + ":" + secret + at, {}, true},
        {"postgresql://" + user + ":" + secret + at + "?sslmode=disable&connect_timeout=5",
         {},
         true},
        {"postgresql://" + user + at, {{"PGPASSWORD", server.password()}}, true},
        {"postgresql://" + user + ":" + secret + "@127.0.0.1/loom_1", {{"PGPORT", port}}, true},
        {socket_url, {}, true},
        {"postgresql://" + user + ":wrong-pw" + at, {}, false},
    };
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const DbTarget target{DbTarget::Kind::postgresql, c.url};
        try {
            const auto db = RecordsDb::open(target);
            std::string database;
            db->sql() << "SELECT current_database()", soci::into(database);
            EXPECT_EQ(database, "loom_1") << target.shown();
            EXPECT_TRUE(c.connects) << target.shown();
        } catch (const KorvError& e) {
            EXPECT_FALSE(c.connects) << target.shown() << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("wrong-pw"), std::string::npos) << e.what();
        }
        for (const auto& entry : c.environment) {
            ::unsetenv(entry.first.c_str());
        }
    }
}

// Every case on both back ends: the same SQL must mean the same on each.
class RecordsDbTest : public ::testing::TestWithParam<DbTarget::Kind> {
  protected:
    static void SetUpTestSuite() {
        if (loomtest::PostgresServer::programs()) {
            server = new loomtest::PostgresServer();
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (GetParam() == DbTarget::Kind::postgresql) {
            if (server == nullptr) {
                GTEST_SKIP() << loomtest::kNoPostgres;
            }
            target = {DbTarget::Kind::postgresql, server->new_database()};
        } else {
            target = {DbTarget::Kind::sqlite,
                      (dir.dir() / "line records" / "devices.sqlite").string()};
        }
        db = RecordsDb::open(target);
    }

    static inline loomtest::PostgresServer* server = nullptr;
    static inline const std::string kMachine = "0123456789abcdef0123456789abcdef";
    loomtest::AppDir dir;
    DbTarget target;
    std::unique_ptr<RecordsDb> db;

    long long start_run(const std::string& operation = "write") {
        RunStart start;
        start.started_at = utc_now_text();
        start.station = "A";
        start.program = "LoomLine";
        start.loom_version = "1.4.1";
        start.operation = operation;
        start.host = "bench";
        start.machine_id = kMachine;
        start.pid = 4242;
        start.process_start = 77;
        WriteTransaction transaction(*db);
        const long long id = insert_run(*db, start);
        transaction.commit();
        return id;
    }

    static std::uint32_t allocate(RecordsDb& on, const std::string& product, std::uint32_t first,
                                  long long run) {
        WriteTransaction transaction(on);
        const auto serial = allocate_serial(on, product, first, run);
        transaction.commit();
        return serial;
    }

    // A run of one image on the chip with `chip_id` that ends with `result`.
    long long run_on(const std::string& chip_id, Result result, const std::string& code = "",
                     OnDuplicate on_duplicate = OnDuplicate::warn) {
        const long long id = start_run();
        RunRecord record(*db, id, on_duplicate, true);
        record.on_event(FactLearned{Fact::chip_id, chip_id});
        record.on_event(FactLearned{Fact::interface, "uart"});
        const std::string image = dir.write("image.bin", Bytes{1, 2, 3});
        record.on_event(FileStarted{image, 0x10000, 3, false});
        record.on_event(FileEnded{result == Result::success, 3});
        record.on_event(RunEnded{result, code, code.empty() ? "" : "FLASH WRITE FAIL", "", ""});
        EXPECT_EQ(record.finish(result == Result::success, "").error, "");
        return id;
    }

    std::string text(const std::string& query, long long id) {
        std::string value;
        soci::indicator ind = soci::i_ok;
        db->sql() << query, soci::use(id), soci::into(value, ind);
        return ind == soci::i_null ? "<null>" : value;
    }
};

TEST_P(RecordsDbTest, RunsAreWrittenFromTheirEvents) {
    const long long ok = run_on("c84357123456", Result::success);
    const long long failed = run_on("c84357abcdef", Result::failure, "0036");
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", ok), "success");
    EXPECT_EQ(text("SELECT chip_id FROM runs WHERE id = :id", ok), "c84357123456");
    EXPECT_EQ(text("SELECT interface FROM runs WHERE id = :id", ok), "uart");
    EXPECT_EQ(text("SELECT tool_code FROM runs WHERE id = :id", ok), "<null>");
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", failed), "failure");
    EXPECT_EQ(text("SELECT tool_code FROM runs WHERE id = :id", failed), "0036");
    EXPECT_EQ(text("SELECT sha256 FROM run_files WHERE run_id = :id", ok),
              "039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81");
}

TEST_P(RecordsDbTest, RunEndedWithoutItsLastEventIsRecordedAsFailed) {
    const long long id = start_run();
    RunRecord record(*db, id, OnDuplicate::warn, true);
    EXPECT_EQ(record.finish(false, "Error: cannot open port /dev/ttyUSB9").error, "");
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", id), "failure");
    EXPECT_EQ(text("SELECT message FROM runs WHERE id = :id", id),
              "Error: cannot open port /dev/ttyUSB9");
}

TEST_P(RecordsDbTest, DuplicateCheckFindsTheEarlierSuccessfulWriteOnly) {
    run_on("c84357000001", Result::success);
    run_on("c84357000002", Result::failure, "0036");
    struct Case {
        const char* chip_id;
        OnDuplicate on_duplicate;
        bool refused;
    };
    const Case cases[] = {
        {"c84357000001", OnDuplicate::refuse, true},
        {"c84357000001", OnDuplicate::warn, false},
        {"c84357000001", OnDuplicate::allow, false},
        {"c84357000002", OnDuplicate::refuse, false},  // its only run failed
        {"c84357000003", OnDuplicate::refuse, false},
    };
    for (const auto& c : cases) {
        RunRecord record(*db, start_run(), c.on_duplicate, true);
        record.on_event(FactLearned{Fact::chip_id, c.chip_id});
        const std::string refusal = record.refusal();
        EXPECT_EQ(!refusal.empty(), c.refused) << c.chip_id << ": " << refusal;
        if (c.refused) {
            EXPECT_NE(refusal.find("run 1 at station A"), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("0x10000"), std::string::npos) << refusal;
        }
    }
}

TEST_P(RecordsDbTest, SerialsAreNeverHandedOutTwiceAndAFailedRunVoidsItsOwn) {
    std::vector<std::uint32_t> serials;
    for (const Result result : {Result::success, Result::failure, Result::success}) {
        const long long id = start_run();
        serials.push_back(allocate(*db, "demo", 1, id));
        RunRecord record(*db, id, OnDuplicate::allow, true);
        record.on_event(RunEnded{result, result == Result::success ? "" : "0036", "", "", ""});
    }
    EXPECT_EQ(serials, (std::vector<std::uint32_t>{1, 2, 3}));
    std::vector<std::string> states(3);
    db->sql() << "SELECT state FROM serials WHERE product = 'demo' ORDER BY serial",
        soci::into(states);
    EXPECT_EQ(states, (std::vector<std::string>{"used", "void", "used"}));
    // A new product starts where it is told to; a known one keeps its counter.
    EXPECT_EQ(allocate(*db, "other", 1000, start_run()), 1000u);
    EXPECT_EQ(allocate(*db, "demo", 1000, start_run()), 4u);
    EXPECT_EQ(allocate(*db, "full", 0xFFFFFFFFu, start_run()), 0xFFFFFFFFu);
    EXPECT_THROW(allocate(*db, "full", 1, start_run()), KorvError);
}

// Stations that open new records at the same moment all get them, created once.
TEST_P(RecordsDbTest, StationsOpeningNewRecordsTogetherAllGetThem) {
    DbTarget fresh = target;
    if (GetParam() == DbTarget::Kind::sqlite) {
        fresh.location = (dir.dir() / "fresh" / "devices.sqlite").string();
    } else {
        fresh.location = server->new_database();
    }
    std::vector<std::string> errors(6);
    std::vector<std::thread> stations;
    for (auto& error : errors) {
        stations.emplace_back([&fresh, &error] {
            try {
                RecordsDb::open(fresh);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
    }
    for (auto& station : stations) {
        station.join();
    }
    for (const auto& error : errors) {
        EXPECT_EQ(error, "");
    }
}

// Stations allocating at the same moment, each on its own connection, never get the same number.
TEST_P(RecordsDbTest, SerialsAllocatedAtOnceAreDistinct) {
    const long long run = start_run();
    std::vector<std::vector<std::uint32_t>> got(4);
    std::vector<std::thread> stations;
    for (auto& serials : got) {
        stations.emplace_back([this, run, &serials] {
            auto own = RecordsDb::open(target);
            for (int i = 0; i < 5; ++i) {
                serials.push_back(allocate(*own, "demo", 1, run));
            }
        });
    }
    for (auto& station : stations) {
        station.join();
    }
    std::set<std::uint32_t> all;
    for (const auto& serials : got) {
        all.insert(serials.begin(), serials.end());
    }
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(*all.rbegin(), 20u);
}

// Stations cloned from one image share a host name: a run is closed only by its own machine,
// and only once its process (by id and start time) is gone. A run that completes after all the
// same gets its result and its serial back.
TEST_P(RecordsDbTest, OnlyTheOwnMachineClosesARunWhoseProcessIsGone) {
    const long long run = start_run();
    allocate(*db, "demo", 1, run);
    const auto never = [](long long, std::optional<long long>) { return false; };
    const auto same_process = [](long long pid, std::optional<long long> start) {
        return pid == 4242 && start == 77;
    };
    EXPECT_EQ(close_unfinished_runs(*db, "a-clone-with-the-same-host-name", "bench", never), 0);
    EXPECT_EQ(close_unfinished_runs(*db, kMachine, "bench", same_process), 0);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", run), "running");
    EXPECT_EQ(close_unfinished_runs(*db, kMachine, "bench", never), 1);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", run), "stopped");
    EXPECT_EQ(text("SELECT state FROM serials WHERE run_id = :id", run), "void");

    RunFinish done;
    done.result = "success";
    finish_run(*db, run, done);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", run), "success");
    EXPECT_EQ(text("SELECT state FROM serials WHERE run_id = :id", run), "used");
}

// Records of schema 1 get the owner columns and their id; a run they hold "running" has no
// machine id and is judged by its host name, as before.
TEST_P(RecordsDbTest, OlderRecordsAreMigratedAndTheirRunsJudgedByHost) {
    const long long run = start_run();
    for (const char* statement :
         {"DROP INDEX runs_result_machine", "ALTER TABLE runs DROP COLUMN machine_id",
          "ALTER TABLE runs DROP COLUMN process_start", "DROP TABLE records_identity",
          "UPDATE schema_version SET version = 1"}) {
        db->sql() << statement;
    }
    db = RecordsDb::open(target);
    EXPECT_EQ(db->identity().size(), 32u);
    EXPECT_EQ(text("SELECT machine_id FROM runs WHERE id = :id", run), "<null>");
    const auto never = [](long long, std::optional<long long>) { return false; };
    EXPECT_EQ(close_unfinished_runs(*db, kMachine, "other", never), 0);
    EXPECT_EQ(close_unfinished_runs(*db, kMachine, "bench", never), 1);
}

TEST_P(RecordsDbTest, ReopeningKeepsTheRecordsAndANewerSchemaIsRefused) {
    const long long id = run_on("c84357000009", Result::success);
    db = RecordsDb::open(target);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", id), "success");
    const int newer = records_schema_version() + 1;
    db->sql() << "UPDATE schema_version SET version = :v", soci::use(newer);
    db.reset();
    try {
        RecordsDb::open(target);
        FAIL() << "a newer schema was opened";
    } catch (const KorvError& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this Loom"), std::string::npos);
    }
}

// The journal of a run the records could not complete: one per run, that completes the row
// (result, facts, images, serial) when written, is removed then, and changes nothing when written
// a second time.
TEST_P(RecordsDbTest, ARecordTheRecordsDoNotTakeIsKeptAndWrittenLater) {
    const long long run = start_run();
    const std::uint32_t serial = allocate(*db, "demo", 1, run);
    const auto journals = dir.dir() / "journals";
    RunJournal journal;
    journal.records_id = db->identity();
    journal.records_shown = db->shown();
    journal.run_id = run;
    db->sql() << "SELECT started_at FROM runs WHERE id = :id", soci::use(run),
        soci::into(journal.started_at);
    journal.machine_id = kMachine;
    journal.pid = 4242;
    journal.serial = RunJournal::Serial{"demo", serial};
    RunRecord record(*db, run, OnDuplicate::allow, true);
    record.keep_unwritten_with([&](const RunFinish& finish) {
        journal.finish = finish;
        return write_journal(journals, journal);
    });
    record.on_event(FactLearned{Fact::chip_id, "c84357000077"});
    record.on_event(FileStarted{dir.write("image.bin", Bytes{1, 2, 3}), 0x10000, 3, false});
    db->sql().close();  // the disk filled up, the server went away
    record.on_event(RunEnded{Result::success, "", "", "", ""});
    const RecordOutcome outcome = record.finish(true, "");
    EXPECT_NE(outcome.error, "");
    ASSERT_TRUE(outcome.journal) << outcome.journal_error;
    const std::string kept = read_text(*outcome.journal);
    EXPECT_NE(kept.find("\"state\": \"used\""), std::string::npos) << kept;

    db = RecordsDb::open(target);
    const ReplayReport report = replay_journals(*db, journals);
    EXPECT_EQ(report.written, 1) << ::testing::PrintToString(report.lines);
    EXPECT_FALSE(std::filesystem::exists(*outcome.journal));
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", run), "success");
    EXPECT_EQ(text("SELECT chip_id FROM runs WHERE id = :id", run), "c84357000077");
    EXPECT_EQ(text("SELECT state FROM serials WHERE run_id = :id", run), "used");

    write_text(*outcome.journal, kept);
    EXPECT_EQ(replay_journals(*db, journals).written, 1);
    EXPECT_EQ(run_files(*db, run).size(), 1u);
}

// A journal that cannot be read or that names a run the records do not hold stays, with a line
// that names it; one of other records is left for them.
TEST_P(RecordsDbTest, JournalsThatCannotBeWrittenAreKeptAndNamed) {
    const long long run = start_run();
    const auto journals = dir.dir() / "journals";
    RunJournal journal;
    journal.records_id = db->identity();
    journal.records_shown = db->shown();
    journal.run_id = run + 100;
    journal.finish.result = "success";
    const auto no_such_run = write_journal(journals, journal);
    journal.records_id = "ffffffffffffffffffffffffffffffff";
    journal.records_shown = "sqlite:/elsewhere/devices.sqlite";
    const auto elsewhere = write_journal(journals, journal);
    const auto damaged = journals / "records-pending-0000-run1.json";
    write_text(damaged, "{\"journal\": \"loom run");
    const ReplayReport report = replay_journals(*db, journals);
    EXPECT_EQ(report.written, 0);
    EXPECT_EQ(report.kept, 2);
    const std::string lines = ::testing::PrintToString(report.lines);
    for (const auto& [path, says] : {std::pair{no_such_run, "does not match the records"},
                                     std::pair{elsewhere, "waits for the records at sqlite:"},
                                     std::pair{damaged, "cannot be read"}}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_NE(lines.find(path.string() + " " + says), std::string::npos) << lines;
    }
    EXPECT_EQ(pending_journals(journals, db->identity()), 2);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", run), "running");
}

// The records as LoomTrace opens them take no write, not even a schema: records without one
// are no records.
TEST_P(RecordsDbTest, RecordsOpenedReadOnlyTakeNoWrite) {
    start_run();
    const auto reader = RecordsDb::open(target, RecordsDb::Access::read_only);
    EXPECT_EQ(reader->identity(), db->identity());
    EXPECT_EQ(list_runs(*reader, {}).size(), 1u);
    EXPECT_THROW(reader->sql() << "DELETE FROM runs", soci::soci_error);
    EXPECT_EQ(list_runs(*db, {}).size(), 1u);
    DbTarget empty = target;
    if (GetParam() == DbTarget::Kind::sqlite) {
        empty.location = dir.write("empty.sqlite", Bytes{});
    } else {
        empty.location = server->new_database();
    }
    try {
        RecordsDb::open(empty, RecordsDb::Access::read_only);
        ADD_FAILURE() << "records without a schema were opened";
    } catch (const KorvError& e) {
        EXPECT_NE(std::string(e.what()).find("no records at"), std::string::npos) << e.what();
    }
}

// Yield counts a device once, by its first finished write; a board that failed and passed on
// its second attempt is not a first pass. A stopped write is no attempt: it is counted apart.
TEST_P(RecordsDbTest, TraceAnswersRunsDeviceHistoryAndYield) {
    run_on("c84357000001", Result::success);
    run_on("c84357000002", Result::failure, "0036");
    run_on("c84357000002", Result::success);
    run_on("c84357000003", Result::stopped);
    run_on("c84357000003", Result::success);
    run_on("c84357000004", Result::stopped);
    start_run();  // still running: not in the yield
    const auto yield = first_pass_yield(*db, YieldBy::station);
    ASSERT_EQ(yield.size(), 1u);
    EXPECT_EQ(yield[0].group, "A");
    EXPECT_EQ(yield[0].devices, 3);
    EXPECT_EQ(yield[0].first_pass, 2);
    EXPECT_EQ(yield[0].stopped, 2);
    EXPECT_EQ(yield_json(yield).at(0).at("stopped"), 2);
    EXPECT_EQ(first_pass_yield(*db, YieldBy::day).at(0).group, utc_now_text().substr(0, 10));

    const auto history = device_history(*db, "C8:43:57:00:00:02");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].tool_code, "0036");
    EXPECT_EQ(history[1].result, "success");
    ASSERT_EQ(history[1].files.size(), 1u);
    EXPECT_EQ(history[1].files[0].address, 0x10000u);

    EXPECT_EQ(list_runs(*db, {std::nullopt, std::nullopt, "failure"}).size(), 1u);
    EXPECT_EQ(list_runs(*db, {std::nullopt, "B", std::nullopt}).size(), 0u);
    EXPECT_EQ(list_runs(*db, {"2999-01-01", std::nullopt, std::nullopt}).size(), 0u);
    EXPECT_EQ(list_runs(*db, {}).size(), 7u);

    std::ostringstream csv;
    write_runs_csv(csv, list_runs(*db, {std::nullopt, std::nullopt, "failure"}));
    EXPECT_NE(csv.str().find(",failure,0036,FLASH WRITE FAIL,"), std::string::npos) << csv.str();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordsDbTest,
                         ::testing::Values(DbTarget::Kind::sqlite, DbTarget::Kind::postgresql),
                         [](const auto& info) {
                             return info.param == DbTarget::Kind::sqlite ? "sqlite" : "postgresql";
                         });

}  // namespace
