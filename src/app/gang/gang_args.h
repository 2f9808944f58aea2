// The LoomGang command line:
//   LoomGang --ports PORT1,PORT2,... [--report-dir DIR] [--work-dir DIR] [--db TARGET]
//            [--station NAME] [--product NAME] -- <LoomLine arguments>
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct GangArgs {
    std::vector<std::string> ports;
    std::optional<std::filesystem::path> report_dir;  // one report per board plus summary.json
    std::optional<std::filesystem::path> work_dir;    // the boards' data tree copies
    // The boards' records, their station and the product of their serial numbers; handed to
    // every board (the records through LOOM_DB, so that a password stays out of the process list).
    std::optional<std::string> db;
    std::optional<std::string> station;
    std::optional<std::string> product;
    std::vector<std::string> loomline_args;  // without the options LoomGang sets
};

struct GangParse {
    std::optional<GangArgs> args;
    bool help = false;
    std::string error;  // a usage error when neither args nor help
};

GangParse parse_gang_args(const std::vector<std::string>& words);

extern const char* const kGangUsage;

// The port as a file name: every character but letters, digits, '.', '-' and '_' becomes '_'
// ("/dev/ttyUSB0" -> "_dev_ttyUSB0").
std::string port_file_name(const std::string& port);
