// Start-up.
#include "app/gui/desk_startup.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>
#include <iostream>

#include "app/cmd/redirect_text.h"
#include "app/gui/log_sink.h"
#include "app/gui/main_window.h"
#include "core/korv_log.h"
#include "link/kr_serial_uart.h"

namespace desk {

// Builds the session from the bottom up: the logger, the sink on top of it, the output hook that
// feeds the sink, the redirected standard output and last the window, which is handed the sink.
// The destructor takes this apart from the window down. startup_services prepares what the window
// needs, setting any discovery function passed in before the probe lists are filled.
DeskServices startup_services(int screen_height, std::function<ProbeLists()> discover) {
    DeskServices services;
    services.system = host_system_name();
    services.profile = choose_display_profile(services.system, screen_height);
    if (discover) {
        services.discover = std::move(discover);
    }
    services.refresh_probes();
    return services;
}

DeskSession::DeskSession(QApplication& app) {
    try {
        _logger = korv_utils::record_log(false);
    } catch (const std::exception& e) {
        // The view still shows every line; only the file is missing.
        std::cerr << "LoomDesk: cannot open the daily log: " << e.what() << std::endl;
    }
    app.setStyle(QStyleFactory::create("Fusion"));
    _sink = std::make_unique<desk::RedirectText>(_logger);
    auto hook = [sink = _sink.get()](std::string_view line) { sink->write(line); };
    korv_utils::set_output_hook(hook);
    _stdout = std::make_unique<::RedirectText>(hook);
    // Without a primary screen a height of 1080 is assumed.
    const int height = app.primaryScreen() ? app.primaryScreen()->geometry().height() : 1080;
    _window = std::make_unique<MainWindow>(startup_services(height), *_sink);
}

DeskSession::~DeskSession() {
    _window.reset();
    _stdout.reset();
    // The hook holds a bare pointer to the sink, so it must be emptied before the members are
    // destroyed.
    korv_utils::set_output_hook({});
}

}  // namespace desk
