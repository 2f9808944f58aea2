// The korvsim end-to-end fixture of the loader driver.
#include "korvsim_run.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "core/loader_options.h"
#include "loader/loader_util.h"

namespace fs = std::filesystem;

void KorvsimRun::SetUp() {
    app = fs::temp_directory_path() / ("loader_e2e_" + std::to_string(::getpid()));
    fs::remove_all(app);
    fs::path bin = fs::path(LOOM_BUILD_DIR) / "bin";
    fs::create_directories(app);
    fs::copy(bin / "chips", app / "chips", fs::copy_options::recursive);
    fs::copy(bin / "utils", app / "utils", fs::copy_options::recursive);
    ::setenv("LOOM_APP_DIR", app.c_str(), 1);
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
    korv_utils::set_output_hook({});
    ::unsetenv("LOOM_APP_DIR");
    if (HasFailure()) {
        for (const auto& l : log) {
            std::printf("  | %s\n", l.c_str());
        }
    }
    fs::remove_all(app);
}

void KorvsimRun::start_sim(const std::vector<std::string>& extra, const std::string& chip_type) {
    chip = chip_type;
    std::vector<std::string> args = {"--chip", chip};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<KorvsimProcess>(args);
    config.param.interface_type = "Uart";
    config.param.chip_name = chip;
    config.param.chip_type = chip;
    config.param.comport_uart = sim->port();
    config.param.speed_uart = "2000000";
    config.param.erase = "1";
    config.param.skip_mode = "0x0, 0x0";
    config.param.chip_xtal =
        chip == "kr310" ? "40m" : (chip == "kr420" || chip == "kr420e" ? "32m" : "auto");
}

void KorvsimRun::set_cfg(const std::string& section, const std::string& key,
                         const std::string& value) {
    fs::path conf = app / "chips" / chip / "eflash_loader" / "eflash_loader_cfg.conf";
    KVConfigParser cfg;
    cfg.read(conf);
    cfg.set(section, key, value);
    cfg.write();
}

RunResult KorvsimRun::run(const std::vector<std::string>& words) {
    std::vector<std::string> all = words;
    all.push_back("-c");
    all.push_back((app / "chips" / chip / "eflash_loader" / "eflash_loader_cfg.ini").string());
    LoaderArgs args = eflash_loader_parser_init().parse(all);
    driver = make_eflash_loader(chip, "a0", args, config,
                                [this](std::int64_t, std::int64_t, const std::string& tag,
                                       const std::string&) { tags.push_back(tag); });
    return driver->run_step();
}

std::string KorvsimRun::file(const std::string& name, const Bytes& data) {
    loader::write_file(app / name, data);
    return (app / name).string();
}

void KorvsimRun::add_file(const std::string& addr, const std::string& path) {
    config.files.push_back({fs::path(path).filename().string() + addr, addr, path, std::nullopt});
}

Bytes KorvsimRun::flash(std::size_t offset, std::size_t length) const {
    Bytes all = loader::read_file(sim->flash_file());
    offset = std::min(offset, all.size());
    length = std::min(length, all.size() - offset);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

int KorvsimRun::count(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}

bool KorvsimRun::logged_prefix(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}
