// A fresh temporary directory per test, with small helpers to write files into it, and a log
// capture through the output hook of korv_utils::printf.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/korv_log.h"
#include "support/test_data.h"

class AppTestDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = loomtest::make_temp_dir("loom_app");
        korv_utils::set_output_hook(capture_hook());
    }
    void TearDown() override {
        korv_utils::set_output_hook({});
        std::filesystem::remove_all(dir);
    }

    // Collects each line of the text it is given, as the logger hook would log it.
    korv_utils::OutputHook capture_hook() {
        return [this](std::string_view text) {
            for (std::size_t start = 0; start <= text.size();) {
                const std::size_t end = std::min(text.find('\n', start), text.size());
                if (end > start) {
                    lines.emplace_back(text.substr(start, end - start));
                }
                start = end + 1;
            }
        };
    }

    std::string write(const std::string& name, const Bytes& data) {
        return loomtest::write_file(dir / name, data);
    }
    std::string write_text(const std::string& name, const std::string& text) {
        return write(name, Bytes(text.begin(), text.end()));
    }
    static Bytes read(const std::filesystem::path& path) { return loomtest::read_file(path); }
    // True when some logged line ends with the text (lines carry a time stamp prefix).
    bool logged(const std::string& text) const {
        for (const auto& line : lines) {
            if (line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string all_lines() const {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        return text;
    }

    std::filesystem::path dir;
    std::vector<std::string> lines;
};
