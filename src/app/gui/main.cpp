// The LoomDesk program entry: per-user places of a read-only install, start-up, then the event
// loop, whose result is the exit status.
#include <QApplication>
#include <csignal>
#include <iostream>
#include <string_view>

#include "app/gui/desk_startup.h"
#include "app/gui/main_window.h"
#include "core/config.h"
#include "core/user_places.h"

namespace {

const char* const kUsage =
    "Usage: LoomDesk [OPTION]\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n";

}  // namespace

int main(int argc, char** argv) {
    // A probe connection that went away is an error the run reports, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Answered before Qt starts, so that they work without a display.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (first == "--version") {
        std::cout << "LoomDesk " << config::version() << "\n";
        return 0;
    }
    try {
        korv_utils::settle_app_places();
    } catch (const std::exception& e) {
        std::cerr << "LoomDesk: " << e.what() << std::endl;
        return 1;
    }
    QApplication app(argc, argv);
    desk::DeskSession session(app);
    session.window().show();
    return QApplication::exec();
}
