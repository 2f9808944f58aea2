// The end-to-end harness (see loom_harness.h).
#include "support/loom_harness.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "chipsupport/chip_support_module.h"
#include "core/device_lock.h"
#include "core/process_runner.h"

namespace fs = std::filesystem;

namespace loomtest {

namespace {

// Runs LoomLine against a simulated chip and returns its exit status and output to the test. Every
// way of running it gets its command line from loomline_words; they differ in where the output
// goes: captured, a pseudo-terminal, a pipe that closes after one line, or a background process.
// start_chip must come before any method that uses sim, such as the on_chip family, flash and
// run_config. The constructor redirects the runtime folder through the environment, which child
// processes inherit, and the destructor restores it.
fs::path bin_dir() {
    return fs::path(LOOM_BUILD_DIR) / "bin";
}

}  // namespace

// Both the status and the text must match; on failure the message carries the whole log, so the
// cause can be read from the test output.
testing::AssertionResult ran(const LoomLineResult& run, int status, const std::string& text) {
    if (run.status == status && run.has(text)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "exit status " << run.status << " (expected " << status
                                       << "), looking for \"" << text << "\" in:\n"
                                       << run.log;
}

// The device lock files go to a runtime folder of the test's own, so that tests running at once
// on the one probe stand-in do not refuse each other.
LoomHarness::LoomHarness() : work_dir(app.path("project")) {
    fs::create_directories(work_dir);
    const fs::path runtime = app.path("run");
    fs::create_directory(runtime);
    // A runtime directory is expected to be open to its owner alone, whatever the umask left.
    fs::permissions(runtime, fs::perms::owner_all);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        _old_runtime_dir = old;
        _had_runtime_dir = true;
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

LoomHarness::~LoomHarness() {
    unsetenv("LOOM_EXTRA_SERIAL_PORTS");
    if (_had_runtime_dir) {
        setenv("XDG_RUNTIME_DIR", _old_runtime_dir.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The simulator is stopped here, before any member is destroyed, while the application
    // directory still exists.
    sim.reset();
}

void LoomHarness::declare_usb_bridge() {
    // The line names the simulator's pseudo-terminal, so the chip must be started first, and this
    // must be called again after a restart.
    const std::string ports = write_text(
        "serial_ports.tsv", sim->port() + "\tUSB bridge\tUSB VID:PID=7A3D:B210 SER=KORVSIM\n");
    setenv("LOOM_EXTRA_SERIAL_PORTS", ports.c_str(), 1);
}

std::vector<std::string> LoomHarness::refusals(const fs::path& frame_log) {
    std::vector<std::string> lines;
    std::ifstream in(frame_log);
    for (std::string line; std::getline(in, line);) {
        // The hex pattern has no closing quote, so it accepts any outgoing frame that begins with
        // the bytes 46 4c, whatever follows them.
        if (line.find("\"dir\":\"out\"") != std::string::npos &&
            line.find("\"hex\":\"464c") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

int LoomHarness::frame_count(const fs::path& frame_log, const std::string& cmd) {
    std::ifstream in(frame_log);
    const std::string cmd_field = "\"cmd\":\"" + cmd + "\"";
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        // The comparison adds 0 or 1 per line. An empty cmd counts every incoming frame; otherwise
        // the quotes in cmd_field make the whole name match, so "1" does not count "10".
        n += line.find("\"dir\":\"in\"") != std::string::npos &&
             (cmd.empty() || line.find(cmd_field) != std::string::npos);
    }
    return n;
}

void LoomHarness::start_chip(const std::vector<std::string>& args) {
    // The new simulator is up before the assignment destroys the previous one; if it fails to
    // start, the exception leaves the old one in place.
    sim = std::make_unique<KorvsimProcess>(app.expand(args));
}

std::vector<std::string> LoomHarness::loomline_words(const std::vector<std::string>& args) const {
    // Words of a launcher go first, so that it becomes the program to run and LoomLine its
    // argument; with no launcher LoomLine itself is the front word.
    std::vector<std::string> words = launcher;
    words.push_back(
        (loomline_program.empty() ? bin_dir() / "LoomLine" : loomline_program).string());
    for (const auto& a : app.expand(args)) {
        words.push_back(a);
    }
    return words;
}

LoomLineResult LoomHarness::loomline(const std::vector<std::string>& args) {
    const ProcessOutput out = loomline_output(args);
    // The log is taken from standard error, so anything on standard output would be lost to the
    // test; it is therefore reported as a failure.
    EXPECT_EQ(out.out, "") << "LoomLine writes nothing to the real standard output";
    return {out.exit_code, out.err};
}

ProcessOutput LoomHarness::loomline_output(const std::vector<std::string>& args) {
    const std::vector<std::string> argv = loomline_words(args);
    const ProcessOutput out = run_process(argv.front(), argv);
    // A sanitizer report also ends the process with status 1; it must not pass for a failed run.
    for (const char* report : {"Sanitizer", "runtime error:"}) {
        EXPECT_EQ(out.err.find(report), std::string::npos) << out.err;
    }
    return out;
}

void LoomHarness::wait_for_device_lock(const std::string& key, const BackgroundProcess& run) const {
    const fs::path file = app.path("run") / device_lock_file_name(key);
    // The leading space keeps process 234 from matching the tail of 1234.
    const std::string holder = " " + std::to_string(run.pid());
    // There is no time limit here: the caller must pass a run that does take this lock and keeps
    // it long enough to be seen.
    for (;;) {
        // The file is opened anew each round to see its current content; while it does not exist,
        // the text is simply empty.
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find(holder) != std::string::npos) {
            return;
        }
        usleep(10 * 1000);
    }
}

std::unique_ptr<BackgroundProcess> LoomHarness::start_loomline(
    const std::vector<std::string>& args) {
    const std::vector<std::string> argv = loomline_words(args);
    return std::make_unique<BackgroundProcess>(argv.front(), argv);
}

LoomLineResult LoomHarness::finish(BackgroundProcess& run) {
    const ProcessOutput out = run.wait();
    return {out.exit_code, out.out};
}

LoomLineResult LoomHarness::on_chip(std::vector<std::string> args) {
    // The port goes in front, ahead of whatever the test passes.
    args.insert(args.begin(), {"--port", sim->port()});
    return loomline(args);
}

LoomLineResult LoomHarness::on_chip_at_terminal(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim->port()});
    std::vector<std::string> words = loomline_words(args);
    const std::string program = words.front();
    // Built before the fork, so that the child has nothing left to do but exec. The pointers lead
    // into words, which must stay unchanged.
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so LoomLine behaves
    // as it does for a person at a terminal.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // copied from the test process, which would otherwise appear twice.
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    std::string seen;
    char buf[4096];
    for (;;) {
        // The output is drained before waitpid: a program blocked on a full terminal buffer would
        // never exit, and both sides would wait for each other.
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n > 0) {
            seen.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program and its children closed the terminal
        }
    }
    ::close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen};
}

LoomLineResult LoomHarness::on_chip_into_head(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim->port()});
    std::vector<std::string> words = loomline_words(args);
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        execv(argv.front(), argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    std::string first;
    char c = 0;
    // Reading single bytes finds the newline without taking anything after it. The reading end is
    // then closed while LoomLine may still be writing, as `head -1` does.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        first += c;
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A write to a pipe without a reader raises SIGPIPE, which kills by default; the check demands
    // that LoomLine ends by an exit of its own.
    EXPECT_TRUE(WIFEXITED(status)) << "LoomLine ended by signal " << WTERMSIG(status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, first};
}

std::string LoomHarness::logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app_dir / "log", ec)) {
        const Bytes data = read_file(entry.path());
        all += entry.path().filename().string() + ":\n" + std::string(data.begin(), data.end());
    }
    return all;
}

std::string LoomHarness::write(const std::string& name, const Bytes& data) const {
    return write_file(work_dir / name, data);
}

std::string LoomHarness::write_text(const std::string& name, const std::string& text) const {
    return write(name, Bytes(text.begin(), text.end()));
}

Bytes LoomHarness::flash(std::size_t offset, std::size_t length) const {
    return flash_of(*sim, offset, length);
}

Bytes LoomHarness::flash_of(const KorvsimProcess& chip, std::size_t offset, std::size_t length) {
    const Bytes all = read_file(chip.flash_file());
    // A range that passes the end gives nothing rather than a shortened piece: in a file of 4096
    // bytes, offset 4000 with length 96 works, while length 100 returns empty.
    if (offset + length > all.size()) {
        return {};
    }
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

RunConfig LoomHarness::run_config(const std::string& chip) const {
    RunConfig config;
    config.param.interface_type = "Uart";
    config.param.chip_name = chip;
    config.param.chip_type = chip;
    // Needs a started chip, as the port is that of the current simulator.
    config.param.comport_uart = sim->port();
    config.param.speed_uart = "2000000";
    config.param.erase = "1";
    config.param.skip_mode = "0x0, 0x0";
    return config;
}

std::string LoomHarness::ram_image(const std::string& chip_type) const {
    // Each call uses the same name, so a test that needs two images at once must copy the first
    // away.
    const std::string out = (work_dir / "ram.bin").string();
    const std::string korvsim = (bin_dir() / "korvsim").string();
    // The program is named twice because the list is the full argument vector, whose first entry
    // is the program's own name.
    const auto made = run_process(korvsim, {korvsim, "mkimage", "--chip", chip_type, "-o", out});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return out;
}

}  // namespace loomtest
