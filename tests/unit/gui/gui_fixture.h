// Fixture of the LoomDesk tests: a private application directory, a capture of every logged
// line, fixed probe lists, and event-loop helpers.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/gui/probe_lists.h"
#include "core/korv_log.h"
#include "support/app_dir.h"

class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([this](std::string_view line) {
            std::lock_guard lock(_mutex);
            _lines.emplace_back(line);
        });
    }
    void TearDown() override { korv_utils::set_output_hook({}); }

    // Services as the main window lends them, with one serial port "/dev/ttyFAKE0" listed.
    desk::DeskServices services(int screen_height = 1080) {
        desk::DeskServices s;
        s.system = "Linux";
        s.profile = desk::choose_display_profile("Linux", screen_height);
        s.discover = [this] {
            desk::ProbeLists lists;
            lists.serial.insert(lists.serial.end(), serial_ports.begin(), serial_ports.end());
            return lists;
        };
        s.discover_serial = [this] { return serial_ports; };
        s.refresh_probes();
        s.prompts = answering_prompts();
        return s;
    }

    // Prompts that record every question and answer with `answer`; Save as takes `save_as`,
    // or the proposed file while it is empty.
    desk::UserPrompts answering_prompts() {
        desk::UserPrompts p;
        p.confirm = [this](QWidget*, const QString&, const QString& text) {
            questions.push_back(text);
            return answer;
        };
        p.save_as = [this](QWidget*, const QString& proposed) {
            proposals.push_back(proposed);
            return save_as.isEmpty() ? proposed : save_as;
        };
        return p;
    }
    std::vector<std::string> serial_ports{"/dev/ttyFAKE0"};  // what port discovery finds
    std::vector<QString> questions;
    std::vector<QString> proposals;
    bool answer = true;
    QString save_as;

    std::string write_file(const std::string& name, const std::string& data) {
        const auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
        return path.string();
    }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // True when a logged line holds the text.
    bool logged(const std::string& text) {
        std::lock_guard lock(_mutex);
        for (const auto& line : _lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string log() {
        std::lock_guard lock(_mutex);
        std::string all;
        for (const auto& line : _lines) {
            all += line + "\n";
        }
        return all;
    }

    // Runs the event loop until the condition holds (false when it never did).
    static bool wait_for(const std::function<bool()>& done, int timeout_ms = 5000) {
        return QTest::qWaitFor(done, timeout_ms);
    }

    loomtest::AppDir app;  // LOOM_APP_DIR while the test runs
    const std::filesystem::path dir = app.dir();

  private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};
