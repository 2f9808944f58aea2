// The rows of one run: inserted as "running" before the run touches the chip, completed from its
// outcome, and the earlier successful write of the same device for the duplicate check.
#pragma once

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
    // The run's owner (see run_owner.h): the host's name (shown), its machine id, and the
    // process with its start time.
    std::string host;
    std::string machine_id;
    long long pid = 0;
    std::optional<long long> process_start;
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
// when it succeeded and "void" otherwise, whatever a sweep of unfinished runs set before (a
// completion is the run's own word). Facts the run did not learn keep what the start had.
// Completing a run again with the same outcome changes nothing (a journal may be replayed twice).
void finish_run(RecordsDb& db, long long run_id, const RunFinish& finish);

// The latest successful write of the device with this chip id or MAC, other than `except_run`.
std::optional<PreviousRun> previous_success(RecordsDb& db,
                                            const std::optional<std::string>& chip_id,
                                            const std::optional<std::string>& mac,
                                            long long except_run);

// Runs still "running" that this machine (`machine_id`) owns and whose process is gone
// (`alive(pid, process_start)` says no) become "stopped" with an "Unfinished" message, and their
// allocated serial numbers void: a station that was killed mid-run is accounted for at its next
// start. Rows of other machines are theirs to judge; a row written before machine ids were kept
// is judged by its `host`. Returns how many were closed.
int close_unfinished_runs(
    RecordsDb& db, const std::string& machine_id, const std::string& host,
    const std::function<bool(long long pid, std::optional<long long> process_start)>& alive);
