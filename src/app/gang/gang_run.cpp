// The gang run loop: processes, their run events, the live view, and the results.
#include "app/gang/gang_run.h"

#include <fmt/format.h>
#include <poll.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/events/event_json.h"
#include "app/gang/board_process.h"
#include "app/gang/live_view.h"
#include "app/records/run_journal.h"
#include "app/records/run_store.h"
#include "core/korv_paths.h"
#include "core/tree_copy.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs one LoomLine process per port at the same time and gathers how each ended. start_boards
// prepares a data tree copy and launches a process for every port; run_gang then polls their event
// pipes, feeds each event to the board's progress and updates the live view. When a pipe closes,
// end_board settles the result and the process pointer is reset, so a null process marks a
// finished board and the loop ends when none is left. Serial numbers are read after that, and the
// two summary functions work from the finished results.
struct Board {
    BoardResult result;
    BoardProgress progress;
    std::unique_ptr<BoardProcess> process;
    std::chrono::steady_clock::time_point started;
};

std::optional<std::string> text_at(const json& doc, const json::json_pointer& where) {
    // Looking up a missing path with `at` would throw, so contains comes first; a value that is
    // not a string counts as absent.
    if (doc.contains(where) && doc.at(where).is_string()) {
        return doc.at(where).get<std::string>();
    }
    return std::nullopt;
}

// Chip id, MAC and the failure reason from the board's own report, when it wrote one.
void read_board_report(BoardResult& board) {
    std::ifstream in(board.report);
    // With exceptions turned off, a missing, empty or broken report gives a discarded value
    // instead of ending the gang.
    const json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
        return;
    }
    board.chip_id = text_at(doc, "/chip/chip_id"_json_pointer);
    board.mac = text_at(doc, "/chip/mac"_json_pointer);
    // A stopped board keeps the reason from its events. For a failed one the code name goes before
    // the error text, and with neither the earlier reason stays.
    if (board.status.state == BoardState::failed) {
        const auto name = text_at(doc, "/result/code_name"_json_pointer);
        const auto error = text_at(doc, "/result/error"_json_pointer);
        if (name || error) {
            board.status.reason = name ? *name : *error;
        }
    }
}

void end_board(Board& board, std::optional<int> exit_status, bool stop_sent) {
    // The order matters: finish settles the state, the copy carries it into the result, and
    // read_board_report then looks at that state and may replace the reason. The progress object
    // keeps the older reason, so later views must use the result.
    board.progress.finish(exit_status, stop_sent);
    board.result.status = board.progress.status();
    board.result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - board.started).count();
    read_board_report(board.result);
}

// If a later port throws, the vector's destruction ends the boards already started: each
// BoardProcess sends a stop, drains its pipe and waits.
std::vector<Board> start_boards(const GangArgs& args, const GangPlaces& places) {
    std::vector<Board> boards(args.ports.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const auto& port = args.ports[i];
        const fs::path copy = places.work_dir / port_file_name(port);
        // The copy must be in place before the process starts, as LOOM_APP_DIR points the child at
        // it.
        korv_utils::ensure_tree_copy(places.source, copy);
        Board& board = boards[i];
        board.result.port = port;
        // For /dev/ttyUSB0 this is _dev_ttyUSB0.json, in the report folder or else in the board's
        // own copy.
        board.result.report =
            (args.report_dir ? *args.report_dir : copy) / (port_file_name(port) + ".json");
        fs::remove(board.result.report);  // a report left by an earlier run must not count
        std::vector<std::string> argv = {places.loomline.string(), "--port", port};
        if (args.station) {
            argv.insert(argv.end(), {"--station", *args.station});
        }
        if (args.product) {
            argv.insert(argv.end(), {"--product", *args.product});
        }
        argv.insert(argv.end(), args.loomline_args.begin(), args.loomline_args.end());
        // The path must name the descriptor on which BoardProcess places the pipe, hence the
        // shared constant.
        argv.insert(argv.end(), {"--events", "/dev/fd/" + std::to_string(BoardProcess::kEventsFd),
                                 "--report", board.result.report.string()});
        // Taken after the tree copy, so the board's time leaves out the copying.
        board.started = std::chrono::steady_clock::now();
        // A board's record that its records do not take waits in the gang's journal folder, not
        // in the board's copy, where LoomLine and LoomTrace would never look.
        std::map<std::string, std::string> settings = {
            {"LOOM_APP_DIR", copy.string()},
            {"LOOM_RECORDS_JOURNALS", fs::absolute(journal_folder()).string()}};
        // With no records given, the child inherits whatever LOOM_DB the gang's own environment
        // has.
        if (!places.records.empty()) {
            settings["LOOM_DB"] = places.records;
        }
        board.process = std::make_unique<BoardProcess>(argv, settings);
    }
    return boards;
}

// The serial numbers the boards' runs were given, from the records they wrote to, after the
// records a board could only keep in a journal are written. A gang whose records cannot be read
// still has its boards' results: the table then shows no serials.
void read_serials(std::vector<BoardResult>& results, const std::string& records,
                  const std::string& since, std::ostream& out) {
    const auto target = parse_db_target(records);
    if (!target || target->kind == DbTarget::Kind::none) {
        return;
    }
    std::vector<std::string> reports;
    for (const auto& board : results) {
        // The absolute path is the key for the lookup below as well; both places must build it the
        // same way or no serial is matched to its board.
        reports.push_back(fs::absolute(board.report).string());
    }
    try {
        const auto serials = serials_of_reports(*target, journal_folder(), reports, since);
        for (const auto& line : serials.lines) {
            out << line << "\n";
        }
        const auto& given = serials.given;
        // A board whose report is not among the results keeps an empty serial, shown as "-".
        for (auto& board : results) {
            if (const auto it = given.find(fs::absolute(board.report).string());
                it != given.end()) {
                board.serial = it->second;
            }
        }
    } catch (const std::exception& e) {
        out << "Error: the serial numbers cannot be read: " << e.what() << "\n";
    }
}

std::string serial_text(const BoardResult& board) {
    if (!board.serial) {
        return "-";
    }
    // A serial still allocated after its board ended is one whose record waits in a journal.
    const std::string& state = board.serial->state;
    // A used serial stands alone, an allocated one gets " (pending)", and every other state reads
    // as " (void)".
    return fmt::format("{}{}", board.serial->serial,
                       state == "used"        ? ""
                       : state == "allocated" ? " (pending)"
                                              : " (void)");
}

}  // namespace

std::vector<BoardResult> run_gang(const GangArgs& args, const GangPlaces& places, std::ostream& out,
                                  bool terminal, const std::function<int()>& stop_signals) {
    if (args.report_dir) {
        fs::create_directories(*args.report_dir);
    }
    // Taken before the first board starts, so that the later search for serials covers all runs of
    // this gang.
    const std::string started = utc_now_text();
    std::vector<Board> boards = start_boards(args, places);
    LiveView view(out, terminal, args.ports);
    // Shows every port once as connecting, before its first event arrives.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        view.update(i, boards[i].progress.status(), true);
    }
    int stops_sent = 0;
    for (;;) {
        // Rebuilt each round because finished boards drop out. `which` maps a poll entry back to
        // its board: with boards 0 and 2 running it holds {0, 2}, so entry 1 is board 2.
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (boards[i].process) {
                fds.push_back({boards[i].process->events().fd(), POLLIN, 0});
                which.push_back(i);
            }
        }
        if (fds.empty()) {
            break;
        }
        // Each stop signal is passed on once: the first stops a board at its next safe point,
        // a second one ends it at once, as at LoomLine's own console.
        for (const int stops = stop_signals(); stops_sent < stops; ++stops_sent) {
            for (auto& board : boards) {
                // A board that already finished has no process left to stop.
                if (board.process) {
                    board.process->terminate();
                }
            }
        }
        ::poll(fds.data(), fds.size(), 100);
        // The poll waits at most 100 ms, so a stop signal is noticed soon even when all boards are
        // silent. After a timeout every revents is 0 and the round does nothing more.
        for (std::size_t k = 0; k < fds.size(); ++k) {
            Board& board = boards[which[k]];
            // Any flag counts, not just POLLIN: a closed pipe with nothing left reports POLLHUP
            // alone, and it takes a read to find the end and close it.
            if (fds[k].revents == 0) {
                continue;
            }
            for (const auto& line : board.process->events().read_lines()) {
                // A line that does not parse as an event is skipped without ending the board.
                if (const auto event = event_json::from_line(line)) {
                    const bool changed = board.progress.on_event(event->event);
                    view.update(which[k], board.progress.status(), changed);
                }
            }
            if (board.process->closed()) {
                // This wait blocks, so it comes after the pipe has closed; before that it would
                // hold up the events of the other boards.
                const auto status = board.process->wait();
                end_board(board, status, stops_sent > 0);
                // The wait has cleared the process id, so the destructor has nothing left to stop.
                // The reset also takes the board out of the next poll.
                board.process.reset();
                view.update(which[k], board.result.status, true);
            }
        }
    }
    // Results keep the order of the ports on the command line, not the order in which boards
    // finished.
    std::vector<BoardResult> results;
    for (auto& board : boards) {
        results.push_back(board.result);
    }
    // Waits until all boards have ended, when their records are written or lie in a journal.
    // Without a product no serials are looked up.
    if (args.product && !places.records.empty()) {
        read_serials(results, places.records, started, out);
    }
    return results;
}

void print_summary(std::ostream& out, const std::vector<BoardResult>& boards) {
    // Starts at the length of the heading "port", so short port names do not push it out of line.
    std::size_t width = 4;
    bool serials = false;
    for (const auto& board : boards) {
        width = std::max(width, board.port.size());
        serials = serials || board.serial;
    }
    // The slot before the result takes the whole serial column with its spacing, or nothing. One
    // board with a serial turns it on for every row, which keeps header and rows aligned.
    out << fmt::format("{:<{}}  {:<16}  {:<16}  {}{:<10}  {:>8}\n", "port", width, "chip id", "MAC",
                       serials ? fmt::format("{:<17}  ", "serial") : "", "result", "time (s)");
    for (const auto& board : boards) {
        out << fmt::format("{:<{}}  {:<16}  {:<16}  {}{:<10}  {:>8.1f}", board.port, width,
                           board.chip_id.value_or("-"), board.mac.value_or("-"),
                           serials ? fmt::format("{:<17}  ", serial_text(board)) : "",
                           state_name(board.status.state), board.seconds);
        if (!board.status.reason.empty() && board.status.state != BoardState::succeeded) {
            out << "  " << board.status.reason;
        }
        out << "\n";
    }
    out.flush();
}

void write_summary(const fs::path& path, const std::vector<BoardResult>& boards) {
    json list = json::array();
    bool all_ok = true;
    for (const auto& board : boards) {
        const bool ok = board.status.state == BoardState::succeeded;
        all_ok = all_ok && ok;
        // Every key is present for every board, with null for what is unknown, so a reader need
        // not test for missing keys.
        list.push_back({{"port", board.port},
                        {"result", state_name(board.status.state)},
                        {"chip_id", board.chip_id ? json(*board.chip_id) : json(nullptr)},
                        {"mac", board.mac ? json(*board.mac) : json(nullptr)},
                        {"seconds", board.seconds},
                        {"serial", board.serial ? json({{"product", board.serial->product},
                                                        {"serial", board.serial->serial},
                                                        {"state", board.serial->state}})
                                                : json(nullptr)},
                        {"reason", ok ? json(nullptr) : json(board.status.reason)},
                        // A board stopped before its end may have written no report.
                        {"report", fs::is_regular_file(board.report) ? json(board.report.string())
                                                                     : json(nullptr)}});
    }
    const json doc = {{"schema", 1},
                      {"program", "LoomGang"},
                      {"result", all_ok ? "success" : "failure"},
                      {"boards", list}};
    // Port names and error texts may hold bytes that are not valid UTF-8; the replace handler
    // substitutes them where the default one would throw and lose the summary.
    korv_utils::write_file_atomic(path,
                                  doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}
