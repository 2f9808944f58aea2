// The fixture of LoomDesk's end-to-end tests of the main window: its log goes to the window's
// sink, and its services find no probe and no serial port, so the port is the one a test types.
#pragma once

#include "app/gui/log_sink.h"
#include "app/gui/main_window.h"
#include "core/korv_log.h"
#include "support/loom_harness.h"

class DeskE2eTest : public loomtest::LoomTest {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([this](std::string_view line) { sink.write(line); });
    }
    void TearDown() override { korv_utils::set_output_hook({}); }
    desk::DeskServices services() {
        desk::DeskServices s;
        s.system = "Linux";
        s.profile = desk::choose_display_profile("Linux", 1080);
        s.discover = [] { return desk::ProbeLists{}; };  // the pty is never discovered
        s.discover_serial = [] { return std::vector<std::string>{}; };
        s.refresh_probes();
        return s;
    }
    desk::RedirectText sink{nullptr};
};
