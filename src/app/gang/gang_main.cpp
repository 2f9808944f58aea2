// The LoomGang program entry: arguments, data tree places, Ctrl-C handling, the run, its summary
// and exit status (0 when every board succeeded, 1 otherwise, 2 after a usage error).
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "app/gang/gang_run.h"
#include "app/records/db_target.h"
#include "core/korv_paths.h"
#include "core/user_places.h"

namespace fs = std::filesystem;

namespace {

// The number of stop signals so far; only the handler writes it.
volatile std::sig_atomic_t g_stops = 0;

void on_stop_signal(int) {
    g_stops = g_stops + 1;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed output pipe must not end the gang while its boards are still writing flash.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    const GangParse parse = parse_gang_args(std::vector<std::string>(argv + 1, argv + argc));
    if (parse.help) {
        std::cout << kGangUsage;
        return 0;
    }
    if (!parse.args) {
        std::cerr << "Error: " << parse.error << "\n" << kGangUsage;
        return 2;
    }
    const GangArgs& args = *parse.args;
    install_stop_handlers();
    try {
        // The boards' copies are taken from the data tree LoomLine would use here.
        korv_utils::settle_app_places();
        const fs::path work_dir =
            args.work_dir ? *args.work_dir
                          : korv_utils::xdg_home("XDG_CACHE_HOME", ".cache") / "loom" / "gang";
        // The boards' copies have log folders of their own: the gang's records are named for
        // them, so that every board of a station writes to the same records.
        std::string records = db_option_or_environment(args.db);
        if (records.empty()) {
            records = "sqlite:" + default_db_target().location;
        }
        if (!parse_db_target(records)) {
            std::cerr << "Error: --db takes none, sqlite:PATH or a postgresql:// URL\n";
            return 2;
        }
        const GangPlaces places{fs::read_symlink("/proc/self/exe").parent_path() / "LoomLine",
                                korv_utils::app_path(), work_dir, records};
        const auto boards = run_gang(args, places, std::cout, isatty(STDOUT_FILENO) == 1,
                                     [] { return static_cast<int>(g_stops); });
        std::cout << "\n";
        print_summary(std::cout, boards);
        bool all_ok = true;
        for (const auto& board : boards) {
            all_ok = all_ok && board.status.state == BoardState::succeeded;
            if (board.status.state == BoardState::unfinished) {
                std::cout << "Unfinished: " << board.port << "\n";
            }
        }
        if (args.report_dir) {
            write_summary(*args.report_dir / "summary.json", boards);
        }
        return all_ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
