// The LoomDesk program entry: per-user places of a read-only install, start-up, then the event
// loop, whose result is the exit status.
#include <QApplication>
#include <csignal>
#include <iostream>

#include "app/gui/desk_startup.h"
#include "app/gui/main_window.h"
#include "core/user_places.h"

int main(int argc, char** argv) {
    // A probe connection that went away is an error the run reports, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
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
