// The LoomDesk program entry: start-up, then the event loop, whose result is the exit status.
#include <QApplication>

#include "app/gui/desk_startup.h"
#include "app/gui/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    desk::DeskSession session(app);
    session.window().show();
    return QApplication::exec();
}
