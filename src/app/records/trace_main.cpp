// LoomTrace: questions to the device records from people and scripts.
//   LoomTrace [--db TARGET] [--json] runs [--since DATE] [--station S] [--result R]
//   LoomTrace [--db TARGET] [--json] device CHIPID|MAC
//   LoomTrace [--db TARGET] [--json] yield [--by station|day]
//   LoomTrace [--db TARGET] export --csv FILE [--since DATE] [--station S] [--result R]
// Exit status 0 with an answer, 1 when the records cannot be read, 2 after a usage error.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/records/journal_replay.h"
#include "app/records/records_db.h"
#include "app/records/run_journal.h"
#include "app/records/trace_output.h"
#include "core/config.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/user_places.h"

namespace {

struct TraceArgs {
    std::optional<std::string> db;
    bool json = false;
    RunFilter filter;
    std::string device;
    std::string by = "all";
    std::string csv_file;
};

void add_filter(CLI::App& command, RunFilter& filter) {
    command
        .add_option_function<std::string>(
            "--since", [&filter](const std::string& v) { filter.since = v; },
            "runs started on or after this UTC date (YYYY-MM-DD[THH:MM[:SS]])")
        ->check(CLI::Validator(
            [](std::string& text) {
                return valid_since(text) ? std::string() : "not a date: " + text;
            },
            "DATE"));
    command.add_option_function<std::string>(
        "--station", [&filter](const std::string& v) { filter.station = v; },
        "runs of this station");
    command
        .add_option_function<std::string>(
            "--result", [&filter](const std::string& v) { filter.result = v; },
            "runs with this result")
        ->check(CLI::IsMember({"success", "failure", "stopped", "running"}));
}

// The records to read: an SQLite file must exist already (LoomTrace never creates one).
DbTarget trace_target(const std::optional<std::string>& option) {
    const std::string text = db_option_or_environment(option);
    const auto target = db_target_or_default(text);
    if (!target || target->kind == DbTarget::Kind::none) {
        throw KorvError("--db takes sqlite:PATH or a postgresql:// URL");
    }
    if (target->kind == DbTarget::Kind::sqlite && !std::filesystem::exists(target->location)) {
        throw KorvError("no records at " + target->location);
    }
    return *target;
}

// LoomTrace reads without writing, so that a full disk or a read-only account still gets its
// answers. Only the records that runs kept in journals are written first, when the records can
// be written to; otherwise the answer shows the rows as the records hold them, with a note.
void write_pending_journals(const DbTarget& target, const RecordsDb& reader) {
    const std::filesystem::path dir = journal_folder();
    if (reader.identity().empty() || pending_journals(dir, reader.identity()) == 0) {
        return;
    }
    try {
        const auto writer = RecordsDb::open(target);
        for (const auto& line : replay_journals(*writer, dir).lines) {
            std::cerr << line << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "Warning: " << e.what() << "\n";
    }
    if (const int pending = pending_journals(dir, reader.identity()); pending > 0) {
        std::cerr << "Note: " << pending << " run record(s) wait in journals in " << dir.string()
                  << "; the runs are shown as the records hold them\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    TraceArgs args;
    CLI::App app("Questions to the device records of Loom", "LoomTrace");
    app.add_option_function<std::string>(
        "--db", [&args](const std::string& v) { args.db = v; },
        "sqlite:PATH or a postgresql:// URL (default: LOOM_DB, else devices.sqlite in the log "
        "folder)");
    app.add_flag("--json", args.json, "answer in JSON");
    app.set_version_flag("--version", "LoomTrace " + config::version());
    auto* runs = app.add_subcommand("runs", "list the runs");
    add_filter(*runs, args.filter);
    auto* device = app.add_subcommand("device", "the history of one board");
    device->add_option("id", args.device, "chip id or MAC address")->required();
    auto* yield = app.add_subcommand("yield", "first-pass yield of the writes");
    yield->add_option("--by", args.by, "group by station or day")
        ->check(CLI::IsMember({"station", "day"}));
    auto* exported = app.add_subcommand("export", "write the runs to a file");
    exported->add_option("--csv", args.csv_file, "the CSV file")->required();
    add_filter(*exported, args.filter);
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return e.get_exit_code() == 0 ? 0 : 2;
    }

    try {
        korv_utils::settle_app_places();
        const DbTarget target = trace_target(args.db);
        auto db = RecordsDb::open(target, RecordsDb::Access::read_only);
        write_pending_journals(target, *db);
        if (runs->parsed() || device->parsed()) {
            const auto rows =
                runs->parsed() ? list_runs(*db, args.filter) : device_history(*db, args.device);
            if (args.json) {
                std::cout << runs_json(rows).dump(2) << "\n";
            } else {
                print_runs(std::cout, rows, device->parsed());
            }
        } else if (yield->parsed()) {
            const auto rows = first_pass_yield(*db, args.by == "station" ? YieldBy::station
                                                    : args.by == "day"   ? YieldBy::day
                                                                         : YieldBy::all);
            if (args.json) {
                std::cout << yield_json(rows).dump(2) << "\n";
            } else {
                print_yield(std::cout, rows);
            }
        } else {
            // Made whole in memory and put in place by rename: a reader never sees half an
            // export, and a node or planted link at the path is refused, not written through.
            std::ostringstream out;
            write_runs_csv(out, list_runs(*db, args.filter));
            korv_utils::write_file_atomic(args.csv_file, out.str());
        }
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
