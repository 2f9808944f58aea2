// Run rows.
#include "app/records/run_store.h"

#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/records/records_db.h"

// Keeps a run's rows through its life. insert_run adds the row as running and returns the id that
// ties its run_files and serials rows to it; finish_run, or close_unfinished_runs when the owning
// process is gone, later moves it to a final result and settles the serial number with it.
// previous_success reads completed rows back and attaches their images through run_files.
// insert_run relies on the caller's transaction, while the two completing functions open their own
// and change the run and its serial together.
std::vector<RunFile> run_files(RecordsDb& db, long long run_id) {
    std::vector<RunFile> files;
    long long address = 0, length = 0;
    std::optional<std::string> sha;
    std::string name;
    soci::statement st = (db.sql().prepare << "SELECT address, length, sha256, name FROM run_files "
                                              "WHERE run_id = :id ORDER BY address",
                          soci::into(address), soci::into(length), soci::into(sha),
                          soci::into(name), soci::use(run_id));
    st.execute();
    // Each fetch overwrites the same bound variables, so the row is copied into the vector before
    // the next one is read.
    while (st.fetch()) {
        files.push_back({static_cast<std::uint64_t>(address), length, sha, name});
    }
    return files;
}

std::string utc_now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The count is of milliseconds since the epoch, so the remainder by 1000 is the fraction: a
    // count ending in 53123 prints as 53.123Z. Zero padding keeps the width fixed, so comparing
    // two such texts also compares their times.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", utc, ms.count() % 1000);
}

long long insert_run(RecordsDb& db, const RunStart& s) {
    long long id = 0;
    // RETURNING hands back the new id from the insert itself, so no second query has to find the
    // row.
    db.sql() << "INSERT INTO runs (started_at, station, program, loom_version, operation, "
                "interface, port, chip_type, result, report_path, host, machine_id, pid, "
                "process_start) VALUES (:started, :station, :program, :version, :operation, "
                ":interface, :port, :chip_type, 'running', :report, :host, :machine, :pid, "
                ":process_start) RETURNING id",
        soci::use(s.started_at), soci::use(s.station), soci::use(s.program),
        soci::use(s.loom_version), soci::use(s.operation), soci::use(s.interface),
        soci::use(s.port), soci::use(s.chip_type), soci::use(s.report_path), soci::use(s.host),
        soci::use(s.machine_id), soci::use(s.pid), soci::use(s.process_start), soci::into(id);
    return id;
}

void finish_run(RecordsDb& db, long long run_id, const RunFinish& f) {
    WriteTransaction transaction(db);
    // COALESCE keeps the stored interface, port and chip type when the run brings none. The other
    // columns are overwritten even with NULL, and the row's present result is not checked, so a
    // row already swept to stopped takes the real outcome.
    db.sql() << "UPDATE runs SET duration_ms = :duration, interface = COALESCE(:interface, "
                "interface), port = COALESCE(:port, port), chip_type = COALESCE(:chip_type, "
                "chip_type), chip_id = :chip_id, mac = :mac, jedec_id = :jedec_id, result = "
                ":result, tool_code = :code, message = :message WHERE id = :id",
        soci::use(f.duration_ms), soci::use(f.interface), soci::use(f.port), soci::use(f.chip_type),
        soci::use(f.chip_id), soci::use(f.mac), soci::use(f.jedec_id), soci::use(f.result),
        soci::use(f.tool_code), soci::use(f.message), soci::use(run_id);
    // The old image rows go first, so completing the same run twice leaves one set of images and
    // not two.
    db.sql() << "DELETE FROM run_files WHERE run_id = :id", soci::use(run_id);
    for (const auto& file : f.files) {
        // The column is read and written as a signed 64-bit number; run_files casts it back, which
        // restores the same address.
        const auto address = static_cast<long long>(file.address);
        const auto length = static_cast<long long>(file.length);
        db.sql() << "INSERT INTO run_files (run_id, address, length, sha256, name) VALUES (:id, "
                    ":address, :length, :sha, :name)",
            soci::use(run_id), soci::use(address), soci::use(length), soci::use(file.sha256),
            soci::use(file.name);
    }
    // Only the exact text success uses up the number; failure and stopped both void it. A run
    // without a serial number simply matches no row here.
    const std::string state = f.result == "success" ? "used" : "void";
    db.sql() << "UPDATE serials SET state = :state WHERE run_id = :id", soci::use(state),
        soci::use(run_id);
    transaction.commit();
}

std::optional<PreviousRun> previous_success(RecordsDb& db,
                                            const std::optional<std::string>& chip_id,
                                            const std::optional<std::string>& mac,
                                            long long except_run) {
    // With neither fact there is nothing to match on, so the query is spared.
    if (!chip_id && !mac) {
        return std::nullopt;
    }
    // An absent fact matches nothing: NULL never equals a column.
    PreviousRun run;
    // Starts as null, so an id that was never filled in counts as no match below. The newest run
    // is the one with the highest id, not the latest started_at.
    soci::indicator found = soci::i_null;
    db.sql() << "SELECT id, station, started_at FROM runs WHERE result = 'success' AND "
                "operation = 'write' AND id <> :except AND (chip_id = :chip OR mac = :mac) "
                "ORDER BY id DESC LIMIT 1",
        soci::into(run.id, found), soci::into(run.station), soci::into(run.started_at),
        soci::use(except_run), soci::use(chip_id), soci::use(mac);
    if (!db.sql().got_data() || found == soci::i_null) {
        return std::nullopt;
    }
    run.files = run_files(db, run.id);
    return run;
}

int close_unfinished_runs(
    RecordsDb& db, const std::string& machine_id, const std::string& host,
    const std::function<bool(long long pid, std::optional<long long> process_start)>& alive) {
    struct Running {
        long long id, pid;
        std::optional<long long> start;
    };
    // The candidates are collected first, and the inner block ends the SELECT before alive is
    // called or a write transaction begins.
    std::vector<Running> running;
    {
        Running row{};
        soci::statement st =
            (db.sql().prepare << "SELECT id, pid, process_start FROM runs WHERE result = "
                                 "'running' AND (machine_id = :machine OR (machine_id IS NULL "
                                 "AND host = :host))",
             soci::into(row.id), soci::into(row.pid), soci::into(row.start), soci::use(machine_id),
             soci::use(host));
        st.execute();
        while (st.fetch()) {
            running.push_back(row);
        }
    }
    int closed = 0;
    for (const auto& run : running) {
        if (alive(run.pid, run.start)) {
            continue;
        }
        // One transaction for each run: its row and its serial change together, and runs closed
        // earlier stay closed if a later one throws.
        WriteTransaction transaction(db);
        // The run may have completed since the list was read. Testing for running again leaves
        // such a result alone, and the test for allocated below likewise spares a number already
        // used.
        db.sql() << "UPDATE runs SET result = 'stopped', message = 'Unfinished: the program "
                    "ended before the run did' WHERE id = :id AND result = 'running'",
            soci::use(run.id);
        db.sql() << "UPDATE serials SET state = 'void' WHERE run_id = :id AND state = "
                    "'allocated'",
            soci::use(run.id);
        transaction.commit();
        ++closed;
    }
    return closed;
}
