// The efuse and OTP test environment.
#include "efuse_test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/korv_utils.h"
#include "core/process_runner.h"
#include "loader/kr_eflash_loaders.h"

namespace fs = std::filesystem;
namespace ku = korv_utils;

namespace efusetest {

// Builds the surroundings the driver tests run in: a log capture on the output hook, flash
// parameter records packed bit by bit, and a driver joined to a simulated chip. Commands pass from
// the driver through the serial link and the port to the chip, and all of them share one fake
// clock. The output hook and the recorded error code are global, so the capture removes its hook
// and the driver setup clears the code.
LogCapture::LogCapture() {
    ku::set_output_hook([this](std::string_view line) { _lines.emplace_back(line); });
}

LogCapture::~LogCapture() {
    // The hook holds a pointer to this object, so it must be gone before the lines are destroyed.
    ku::set_output_hook({});
}

bool LogCapture::contains(const std::string& text) const {
    // Searches the joined text, so a pattern may contain line breaks and span several log lines.
    return all().find(text) != std::string::npos;
}

std::string LogCapture::all() const {
    std::string text;
    for (const auto& l : _lines) {
        text += l + "\n";
    }
    return text;
}

std::string recorded_code() {
    return ku::error_code_num();
}

Bytes otp_record(unsigned region_cnt, unsigned secreg_size, unsigned lb_share, unsigned lb_offset,
                 const std::vector<unsigned>& lb_cmds, unsigned lb_len) {
    Bytes r(12, 0);
    r[0] = static_cast<std::uint8_t>(region_cnt & 0x3F);
    // The six-bit size is split: the low four bits go to the upper half of byte 1, the high two to
    // byte 2. A size of 4 gives 0x40 and 0x00.
    r[1] = static_cast<std::uint8_t>((secreg_size & 0x0F) << 4);
    r[2] = static_cast<std::uint8_t>((secreg_size >> 4) & 0x03);
    r[3] = static_cast<std::uint8_t>((lb_share & 0x3) << 4);
    r[4] = static_cast<std::uint8_t>(lb_offset);
    for (std::size_t i = 0; i < lb_cmds.size() && i < 3; ++i) {
        r[7 + i] = static_cast<std::uint8_t>(lb_cmds[i]);
    }
    r[10] = static_cast<std::uint8_t>(lb_len);
    r[11] = static_cast<std::uint8_t>(lb_cmds.size());
    return r;
}

Bytes otp_record_count(unsigned region_cnt, unsigned secreg_size, unsigned lb_offset,
                       unsigned count) {
    Bytes r = otp_record(region_cnt, secreg_size, 0, lb_offset, {0x05, 0x35}, 1);
    r[11] = static_cast<std::uint8_t>(count);
    return r;
}

korvsim::ChipConfig chip_config(const std::string& chip, const std::string& revision) {
    korvsim::ChipConfig config;
    config.chip = chip;
    config.revision = revision;
    return config;
}

SimDriver::SimDriver(korvsim::ChipConfig chip_config, LoaderRequest request) {
    // Copied first, because chip_config is moved from on the next line.
    std::string type = chip_config.chip, rev = chip_config.revision;
    chip = std::make_unique<korvsim::SimChip>(std::move(chip_config), clock);
    chip->start_cpu(0x22010008, 0x22020000);
    port = std::make_unique<SimChipPort>(*chip, clock);
    link = std::make_unique<KRSerialUart>(*port, clock);
    link->repeat_init({"sim", "", 2000000, type, type});
    LoaderEnv env;
    env.clock = &clock;
    driver = make_eflash_loader(type, rev, std::move(request), {}, env);
    driver->session().attach(make_attached_loader_link(*link), {});
    driver->session().handshake_done();
    driver->session().set_retry_limit(2);
    driver->settings().tx_size = 4096;
    driver->settings().erase_time_out = 10000;
    // Comes last, so that an error code left by an earlier test or by this setup is not taken for
    // the result of the test.
    ku::clear_global();
}

SimDriver::~SimDriver() = default;

}  // namespace efusetest
