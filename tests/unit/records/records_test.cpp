// The device records on SQLite: targets, the serial record, rows written from run events,
// duplicates, serial numbers and runs a killed process left unfinished.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "app/records/db_target.h"
#include "app/records/records_db.h"
#include "app/records/records_schema.h"
#include "app/records/run_record.h"
#include "app/records/serial_record.h"
#include "app/records/serial_store.h"
#include "app/records/trace_output.h"
#include "app/records/trace_queries.h"
#include "core/korv_error.h"
#include "core/korv_text.h"
#include "support/app_dir.h"
#include "support/postgres_server.h"

using namespace run_events;

namespace {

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
        start.pid = 4242;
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
        record.on_event(RunEnded{result, code, code.empty() ? "" : "FLASH WRITE FAIL", ""});
        EXPECT_EQ(record.finish(result == Result::success, ""), "");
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
    EXPECT_EQ(record.finish(false, "Error: cannot open port /dev/ttyUSB9"), "");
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
        record.on_event(RunEnded{result, result == Result::success ? "" : "0036", "", ""});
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

TEST_P(RecordsDbTest, RunsOfAProcessThatIsGoneAreClosedAsStopped) {
    const long long gone = start_run();
    allocate(*db, "demo", 1, gone);
    // Another host's runs are that host's to judge.
    EXPECT_EQ(close_unfinished_runs(*db, "other", [](long long) { return false; }), 0);
    EXPECT_EQ(close_unfinished_runs(*db, "bench", [](long long) { return false; }), 1);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", gone), "stopped");
    EXPECT_EQ(text("SELECT state FROM serials WHERE run_id = :id", gone), "void");
    const long long live = start_run();
    EXPECT_EQ(close_unfinished_runs(*db, "bench", [](long long) { return true; }), 0);
    EXPECT_EQ(text("SELECT result FROM runs WHERE id = :id", live), "running");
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

// Yield counts a device once, by its first finished write; a board that failed and passed on
// its second attempt is not a first pass.
TEST_P(RecordsDbTest, TraceAnswersRunsDeviceHistoryAndYield) {
    run_on("c84357000001", Result::success);
    run_on("c84357000002", Result::failure, "0036");
    run_on("c84357000002", Result::success);
    run_on("c84357000003", Result::success);
    start_run();  // still running: not in the yield
    const auto yield = first_pass_yield(*db, YieldBy::station);
    ASSERT_EQ(yield.size(), 1u);
    EXPECT_EQ(yield[0].group, "A");
    EXPECT_EQ(yield[0].devices, 3);
    EXPECT_EQ(yield[0].first_pass, 2);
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
    EXPECT_EQ(list_runs(*db, {}).size(), 5u);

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
