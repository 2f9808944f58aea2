// The questions LoomTrace asks the records: the runs (filtered), one device's history, and the
// first-pass yield.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/run_store.h"

class RecordsDb;

struct RunRow {
    long long id = 0;
    std::string started_at;
    std::optional<long long> duration_ms;
    std::string station, program, loom_version, operation;
    std::optional<std::string> interface, port, chip_type, chip_id, mac, jedec_id;
    std::string result;
    std::optional<std::string> tool_code, message, report_path;
    std::optional<std::string> product;  // the serial number the run was given, if any
    std::optional<long long> serial;
    std::optional<std::string> serial_state;
    std::vector<RunFile> files;  // filled for a device's history
};

struct RunFilter {
    std::optional<std::string> since;  // runs started at or after this UTC date or time
    std::optional<std::string> station;
    std::optional<std::string> result;  // "success", "failure", "stopped", "running"
};

std::vector<RunRow> list_runs(RecordsDb& db, const RunFilter& filter);

// Every run of the device with this chip id or MAC (hexadecimal; ':' and '-' between the bytes
// and upper case are accepted), oldest first, with its images.
std::vector<RunRow> device_history(RecordsDb& db, const std::string& chip_id_or_mac);

enum class YieldBy { all, station, day };

struct YieldRow {
    std::string group;  // "all", the station, or the UTC day "YYYY-MM-DD"
    long long devices = 0;
    long long first_pass = 0;  // devices whose first write succeeded
    long long stopped = 0;     // writes stopped before their end (a signal, a Cancel, a kill)
};

// First-pass yield of the writes: a device (by chip id, else MAC; a run that knows neither
// counts as a device of its own) passes when the first finished write of it succeeded; a
// stopped write is no attempt of its device. Grouped by the station and the day of that first
// write; the stopped writes are counted by their own station and day.
std::vector<YieldRow> first_pass_yield(RecordsDb& db, YieldBy by);

// "2026-12-15", "2026-12-15T08:00" or "2026-12-15T08:00:00": what --since takes.
bool valid_since(const std::string& text);
