// Fixture of the LoomLine end-to-end tests: a temporary application directory holding a copy of
// the chip data tree, a korvsim chip on a pseudo-terminal, and LoomLine runs with their exit
// status and console log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/korvsim_process.h"

struct LoomLineRun {
    int status = -1;
    std::string log;  // the console echo on standard error
    bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
};

class LoomLineE2E : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts korvsim with `args` (e.g. {"--chip", "kr530"}).
    void start_chip(const std::vector<std::string>& args);
    // Runs LoomLine with LOOM_APP_DIR set to the application directory.
    LoomLineRun loomline(const std::vector<std::string>& args);
    // The same, with "--port <chip port>" in front.
    LoomLineRun on_chip(std::vector<std::string> args);

    std::string write(const std::string& name, const Bytes& data);
    std::string write_text(const std::string& name, const std::string& text);
    static Bytes read(const std::filesystem::path& path);
    // `length` bytes of the simulated flash from `offset`.
    Bytes flash(std::size_t offset, std::size_t length) const;
    // Deterministic test data.
    static Bytes pattern(std::size_t length, std::uint8_t seed);
    // A RAM image the simulated chip accepts (korvsim mkimage).
    std::string ram_image(const std::string& chip);

    std::filesystem::path app_dir;   // chips/, log/
    std::filesystem::path work_dir;  // the firmware project of a test
    std::unique_ptr<KorvsimProcess> chip;
};

// An argument with shell metacharacters that must reach a program unchanged.
inline const char* kShellText = "a;b|c$(id)`x`>y&z";
