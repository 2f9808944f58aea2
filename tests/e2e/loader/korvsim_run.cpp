// Loader driver runs against korvsim (see korvsim_run.h).
#include "korvsim_run.h"

#include "app/cmd/front_request.h"

#include <algorithm>
#include <cstdio>

#include "core/korv_utils.h"

namespace fs = std::filesystem;

// Captures the loader's output in `log`, cut after the first " - ", so that tests can match whole
// messages. start_sim sets `config` for the chip, the test adds files and switches to it, and run
// builds a driver from it that stays open for later checks. TearDown closes the serial line before
// the simulator ends.
void KorvsimRun::SetUp() {
    korv_utils::set_output_hook([this](std::string_view line) {
        std::string s(line);
        auto at = s.find(" - ");
        log.push_back(at == std::string::npos ? s : s.substr(at + 3));
    });
    korv_utils::clear_global();
}

void KorvsimRun::TearDown() {
    if (driver) {
        driver->close_serial();
        driver.reset();
    }
    sim.reset();
    // The hook captures `this`, so it must be gone before the fixture is.
    korv_utils::set_output_hook({});
    if (HasFailure()) {
        for (const auto& l : log) {
            std::printf("  | %s\n", l.c_str());
        }
    }
}

void KorvsimRun::start_sim(const std::vector<std::string>& extra, const std::string& chip_type) {
    chip = chip_type;
    std::vector<std::string> args = {"--chip", chip};
    args.insert(args.end(), extra.begin(), extra.end());
    start_chip(args);
    // Replaces the whole configuration, so files and switches set before this call are lost.
    config = run_config(chip);
}

RunResult KorvsimRun::run(const std::vector<std::string>& words) {
    driver = make_eflash_loader(chip, "a0",
                                loader_request_from_options(words, front::loader_request(config)),
                                [this](std::int64_t, std::int64_t, const std::string& tag,
                                       const std::string&) { tags.push_back(tag); });
    return driver->run_step();
}

void KorvsimRun::add_file(const std::string& addr, const std::string& path) {
    // The address in the name keeps one file at two addresses apart: app.bin at 0x0 becomes
    // app.bin0x0.
    config.files.push_back({fs::path(path).filename().string() + addr, addr, path, std::nullopt});
}

int KorvsimRun::count(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}

bool KorvsimRun::logged_prefix(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}
