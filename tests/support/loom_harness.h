// The one harness of the end-to-end tests: a private application directory with a copy of the
// built data tree, a project folder for a test's own files, korvsim on a pseudo-terminal, and
// LoomLine started with an argument vector.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run_config.h"
#include "core/bytes.h"
#include "core/process_runner.h"
#include "support/app_dir.h"
#include "support/korvsim_process.h"
#include "support/test_data.h"

namespace loomtest {

struct LoomLineResult {
    int status = -1;
    std::string log;  // the console echo on standard error
    bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// Success when the run ended with `status` and its log holds `text`; otherwise a failure that
// shows the whole log.
testing::AssertionResult ran(const LoomLineResult& run, int status, const std::string& text = "");

class LoomHarness {
  public:
    LoomHarness();
    ~LoomHarness();
    LoomHarness(const LoomHarness&) = delete;
    LoomHarness& operator=(const LoomHarness&) = delete;

    // Starts korvsim with the arguments ("@name" is a file in the application directory).
    void start_chip(const std::vector<std::string>& args);
    // Runs LoomLine with the arguments ("@name" as above). A sanitizer report or anything on the
    // real standard output fails the test.
    LoomLineResult loomline(const std::vector<std::string>& args);
    // The same, with "--port <chip port>" in front.
    LoomLineResult on_chip(std::vector<std::string> args);
    // LoomLine whose standard output is expected to carry something (`--events -`): both
    // streams apart, checked for sanitizer reports as above.
    ProcessOutput loomline_output(const std::vector<std::string>& args);
    // Waits until `run` holds the device lock of `key` (see device_identity): a second run
    // started then meets the held device, whatever the order the system ran them in.
    void wait_for_device_lock(const std::string& key, const BackgroundProcess& run) const;
    // LoomLine started in the background, arguments as for loomline(); `finish` waits for it.
    std::unique_ptr<BackgroundProcess> start_loomline(const std::vector<std::string>& args);
    static LoomLineResult finish(BackgroundProcess& run);
    // LoomLine with a pseudo-terminal as its console: `log` is what the terminal received
    // (line ends as the terminal turns them, "\r\n").
    LoomLineResult on_chip_at_terminal(std::vector<std::string> args);
    // The same with both output streams on a pipe whose reader goes away after the first line,
    // as "2>&1 | head -1" does: `log` is that line.
    LoomLineResult on_chip_into_head(std::vector<std::string> args);
    // The run logs and the daily log of the runs so far (the application directory's "log").
    std::string logs() const;

    // Files of the test's project folder, outside the application directory.
    std::string write(const std::string& name, const Bytes& data) const;
    std::string write_text(const std::string& name, const std::string& text) const;
    static Bytes read(const std::filesystem::path& path) { return read_file(path); }
    // `length` bytes of the simulated flash from `offset` (empty when it is shorter).
    Bytes flash(std::size_t offset, std::size_t length) const;
    // The same of the flash of `chip`, for tests that run several chips.
    static Bytes flash_of(const KorvsimProcess& chip, std::size_t offset, std::size_t length);
    // A run configuration for the started chip of type `chip`, as a page of the desktop program
    // builds it: UART at 2,000,000 baud on korvsim's port, erase by section, no skip ranges.
    RunConfig run_config(const std::string& chip) const;
    // A RAM image the simulated chip accepts (korvsim mkimage), in the project folder.
    std::string ram_image(const std::string& chip_type) const;
    // Makes the started chip's port a USB bridge of the maker for LoomLine: a pseudo-terminal
    // has no USB IDs, so it is declared with the bridge's IDs in a port list file
    // (LOOM_EXTRA_SERIAL_PORTS, unset again when the harness ends).
    void declare_usb_bridge();
    // The lines of the korvsim frame log at `path` whose answer is a refusal ("FL" + code).
    static std::vector<std::string> refusals(const std::filesystem::path& frame_log);
    // How many frames of command `cmd` the chip received, by the korvsim frame log at `path`;
    // an empty `cmd` counts the frames of every command.
    static int frame_count(const std::filesystem::path& frame_log, const std::string& cmd = {});

    AppDir app{AppDir::Tree::copy};
    const std::filesystem::path& app_dir = app.dir();
    // The LoomLine that runs (the build's by default; an installed one) and the words put before
    // it, such as a command that runs it as another user in a clean environment.
    std::filesystem::path loomline_program;
    std::vector<std::string> launcher;
    const std::filesystem::path work_dir;
    std::unique_ptr<KorvsimProcess> sim;

  private:
    std::string _old_runtime_dir;
    bool _had_runtime_dir = false;
    // LoomLine's argument vector: the program, then the arguments with "@name" expanded.
    std::vector<std::string> loomline_words(const std::vector<std::string>& args) const;
};

// The harness as a test fixture.
class LoomTest : public ::testing::Test, public LoomHarness {};

// An argument with shell metacharacters that must reach a program unchanged.
inline const char* kShellText = "a;b|c$(id)`x`>y&z";

}  // namespace loomtest
