// The start-up of LoomDesk, shared by the program and the screenshot tool: daily log, Fusion
// style, display profile from the screen height, probe lists, log sink (console output now goes
// to it) and the main window, sized and styled.
#pragma once

#include <memory>

#include "app/gui/probe_lists.h"

class QApplication;
class RedirectText;

namespace spdlog {
class logger;
}

namespace desk {

class MainWindow;
class RedirectText;

// The display profile of the host for the screen height, and the probe lists filled by port
// discovery (`discover`, the system's when empty).
DeskServices startup_services(int screen_height, std::function<ProbeLists()> discover = {});

// Everything start-up creates, alive until the event loop has ended. Console output reaches
// the log sink for the life of the session.
class DeskSession {
  public:
    explicit DeskSession(QApplication& app);
    ~DeskSession();
    DeskSession(const DeskSession&) = delete;
    DeskSession& operator=(const DeskSession&) = delete;

    MainWindow& window() { return *_window; }

  private:
    std::shared_ptr<spdlog::logger> _logger;
    std::unique_ptr<desk::RedirectText> _sink;
    std::unique_ptr<::RedirectText> _stdout;  // standard output's lines, e.g. a pre-program's
    std::unique_ptr<MainWindow> _window;
};

}  // namespace desk
