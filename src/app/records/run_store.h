// The rows of one run: inserted as "running" before the run touches the chip, completed from its
// outcome, and the earlier successful write of the same device for the duplicate check.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class RecordsDb;

// What is known of a run before it starts.
struct RunStart {
    std::string started_at;  // UTC, "2026-12-15T20:55:53.123Z"
    std::string station;
    std::string program;
    std::string loom_version;
    // "write", "verify", "read", "erase", "efuse_read", "ram", "lock"
    std::string operation;
    std::optional<std::string> interface;
    std::optional<std::string> port;
    std::optional<std::string> chip_type;
    std::optional<std::string> report_path;
    std::string host;
    long long pid = 0;
};

// One image a run wrote.
struct RunFile {
    std::uint64_t address = 0;
    std::int64_t length = 0;
    std::optional<std::string> sha256;  // lower-case hexadecimal
    std::string name;
};

// The outcome of a run and the facts it learnt.
struct RunFinish {
    long long duration_ms = 0;
    std::optional<std::string> interface, port, chip_type, chip_id, mac, jedec_id;
    std::string result;  // "success", "failure", "stopped"
    std::optional<std::string> tool_code;
    std::optional<std::string> message;
    std::vector<RunFile> files;
};

struct PreviousRun {
    long long id = 0;
    std::string station;
    std::string started_at;
    std::vector<RunFile> files;
};

// The images of a run, by address.
std::vector<RunFile> run_files(RecordsDb& db, long long run_id);

// The current time in UTC as the records keep it.
std::string utc_now_text();

// Inserts the run with result "running"; returns its id. Called within a WriteTransaction of the
// caller, which may allocate the run's serial number in the same transaction (one commit, one
// wait for the disk, fewer than two).
long long insert_run(RecordsDb& db, const RunStart& start);

// Completes the run and its files in one transaction; the run's serial number becomes "used"
// when it succeeded and "void" otherwise. Facts the run did not learn keep what the start had.
void finish_run(RecordsDb& db, long long run_id, const RunFinish& finish);

// The latest successful write of the device with this chip id or MAC, other than `except_run`.
std::optional<PreviousRun> previous_success(RecordsDb& db,
                                            const std::optional<std::string>& chip_id,
                                            const std::optional<std::string>& mac,
                                            long long except_run);

// Runs of `host` still "running" whose process is gone (`alive` says no) become "stopped" with
// an "Unfinished" message, and their serial numbers void: a station that was killed mid-run is
// accounted for at its next start. Returns how many were found.
int close_unfinished_runs(RecordsDb& db, const std::string& host,
                          const std::function<bool(pid_t pid)>& alive);
