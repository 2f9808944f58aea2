// LoomTrace's answers as text tables for people, JSON for scripts, and CSV for spreadsheets.
#pragma once

#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/trace_queries.h"

// One line per run: id, start, station, operation, chip id, MAC, serial, result, tool code.
// With `files`, each run's images follow it, indented. The text of the records is written with
// its control characters escaped ("\n", "\x1b"), as in the yield's groups: the JSON and CSV
// answers escape by their own rules.
void print_runs(std::ostream& out, const std::vector<RunRow>& rows, bool files);
// One line per group: devices, first pass, yield in percent, stopped writes.
void print_yield(std::ostream& out, const std::vector<YieldRow>& rows);

nlohmann::json runs_json(const std::vector<RunRow>& rows);
nlohmann::json yield_json(const std::vector<YieldRow>& rows);

// A header line, then one line per run with every column of the runs table and the serial.
void write_runs_csv(std::ostream& out, const std::vector<RunRow>& rows);
