// End-to-end runs of LoomLine against korvsim: a private application directory with a copy of
// the built data tree and its own keys file, a korvsim process per test, and LoomLine started
// with an argument vector.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/cmd/process_runner.h"
#include "efuse_test_env.h"
#include "support/korvsim_process.h"

namespace e2e {

// Success when the run ended with `status` and its output holds `text`; otherwise a failure that
// shows the whole output.
testing::AssertionResult ran(const ProcessOutput& run, int status, const std::string& text = "");

class LoomLineRun {
  public:
    // Copies chips/ and utils/ of the build into the temporary application directory.
    LoomLineRun();
    ~LoomLineRun();

    // Starts korvsim with the arguments ("@name" is a file in the application directory).
    void start_chip(const std::vector<std::string>& args);
    // Runs LoomLine with --port of the chip and the arguments ("@name" as above).
    ProcessOutput loomline(const std::vector<std::string>& args);
    // Sets a key of the chip's loader configuration file.
    void set_loader_cfg(const std::string& chip, const std::string& section, const std::string& key,
                        const std::string& value);
    // Everything in the application directory's log folder.
    std::string daily_log() const;
    std::string read_text(const std::string& name) const;

    efusetest::TestAppDir app;

  private:
    std::unique_ptr<KorvsimProcess> _chip;
};

}  // namespace e2e
