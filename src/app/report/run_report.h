// The machine-readable report of one LoomLine run (`--report PATH`): the option taken off the
// command line, the JSON document built from the recorded facts, and its atomic write.
// The layout of the document is described in docs/report.md ("schema": 1).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/events/path_option.h"
#include "app/report/run_recorder.h"

// The command line split into the report path and the words the run itself sees.
using ReportOption = PathOption;

// Takes "--report PATH" or "--report=PATH" (last one wins) off the words.
ReportOption take_report_option(const std::vector<std::string>& words);

// The words with the value of every key option ("--key", "--iv", "--pk", "--sk", "--pk_str",
// "--sk_str") replaced by "<redacted>": a report is handed around on a production line and
// must not carry keys or the places where they are kept; the records URL of --db without its
// password.
std::vector<std::string> redact_command_line(const std::vector<std::string>& words);

// What the program knows about the run beyond the recorded log facts.
struct RunOutcome {
    std::vector<std::string> words;   // the command line without --report
    int status = 0;                   // the exit status of the run
    bool stopped = false;             // ended by a signal before its end
    std::string error_code = "FFFF";  // the run's tool code, as its RunEnded gave it
    std::filesystem::path app_dir;    // where "chips" is
    std::filesystem::path log_dir;    // the log folder
};

nlohmann::json build_report(const RecordedFacts& facts, const RunOutcome& outcome);

// Writes the document (pretty-printed, one line end at the end) to a temporary file in the
// same folder and renames it over `path`. Throws KorvError when that fails; `path` then keeps
// its old content.
void write_report(const std::filesystem::path& path, const nlohmann::json& report);
