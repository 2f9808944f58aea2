// A gang run: one LoomLine process per port, all at once, each in its own working copy of the
// data tree; the live view while they run, then the summary table and the summary report.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/gang/board_progress.h"
#include "app/gang/gang_args.h"
#include "app/records/serial_store.h"

struct BoardResult {
    std::string port;
    BoardStatus status;
    std::optional<std::string> chip_id;
    std::optional<std::string> mac;
    double seconds = 0;
    std::filesystem::path report;
    std::optional<GivenSerial> serial;  // the serial number the board was given, if any
};

struct GangPlaces {
    std::filesystem::path loomline;  // the LoomLine program
    std::filesystem::path source;    // the installed data tree
    std::filesystem::path work_dir;  // where the boards' copies live
    // The boards' records as --db names them ("" leaves LOOM_DB as the gang has it, and the
    // summary without serial numbers).
    std::string records;
};

// Runs every board to its end (a failing board never stops the others). `stop_signals`, the
// number of stop signals the gang got so far, is polled about ten times a second; each new one
// is passed on to every board still running, which then ends as stopped. A board that had
// already ended keeps its result. Throws KorvError when a data tree copy cannot be made or a
// process not started.
std::vector<BoardResult> run_gang(const GangArgs& args, const GangPlaces& places, std::ostream& out,
                                  bool terminal, const std::function<int()>& stop_signals);

// The table "port, chip id, MAC, result, time" of the finished run, with the serial numbers
// after the MAC when boards were given any.
void print_summary(std::ostream& out, const std::vector<BoardResult>& boards);

// {"schema":1,"result":…,"boards":[…]} written atomically to `path`. Throws KorvError.
void write_summary(const std::filesystem::path& path, const std::vector<BoardResult>& boards);
