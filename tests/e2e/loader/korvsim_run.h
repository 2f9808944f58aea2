// Loader driver runs in this process against korvsim: the end-to-end harness plus a run
// configuration for the chip and one driver run through the loader option words.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware_like.h"
#include "loader/kr_eflash_loaders.h"
#include "support/loom_harness.h"

class KorvsimRun : public loomtest::LoomTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts korvsim for chip `chip` with extra options.
    void start_sim(const std::vector<std::string>& extra = {}, const std::string& chip = "kr310");
    // Sets a key of the chip's loader configuration template before the run.
    void set_cfg(const std::string& section, const std::string& key, const std::string& value) {
        app.set_loader_cfg(chip, section, key, value);
    }
    // Runs all steps for the option words, with the rest of the request made of `config`.
    RunResult run(const std::vector<std::string>& words);

    std::string file(const std::string& name, const Bytes& data) { return app.write(name, data); }
    void add_file(const std::string& addr, const std::string& path);
    int count(const std::string& line) const;
    bool logged(const std::string& line) const { return count(line) > 0; }
    bool logged_prefix(const std::string& prefix) const;

    std::string chip = "kr310";
    RunConfig config;
    std::unique_ptr<BaseEflashLoader> driver;
    std::vector<std::string> log;
    std::vector<std::string> tags;  // progress tags in order
};
