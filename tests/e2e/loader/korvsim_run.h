// End-to-end fixture: korvsim on a pseudo-terminal, a temporary application directory holding
// the built data tree, and one loader driver run through the option words of the front.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "firmware_like.h"
#include "loader/kr_eflash_loaders.h"
#include "support/korvsim_process.h"

class KorvsimRun : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts korvsim for chip `chip` with extra options.
    void start_sim(const std::vector<std::string>& extra = {}, const std::string& chip = "kr310");
    // Sets a key of the chip's loader configuration template before the run.
    void set_cfg(const std::string& section, const std::string& key, const std::string& value);
    // Parses the option words (the front's list, without -c CFG) and runs all steps.
    RunResult run(const std::vector<std::string>& words);

    std::string file(const std::string& name, const Bytes& data);
    void add_file(const std::string& addr, const std::string& path);
    Bytes flash(std::size_t offset, std::size_t length) const;
    int count(const std::string& line) const;
    bool logged(const std::string& line) const { return count(line) > 0; }
    bool logged_prefix(const std::string& prefix) const;

    std::unique_ptr<KorvsimProcess> sim;
    std::filesystem::path app;
    std::string chip = "kr310";
    RunConfig config;
    std::unique_ptr<BaseEflashLoader> driver;
    std::vector<std::string> log;
    std::vector<std::string> tags;  // progress tags in order
};
