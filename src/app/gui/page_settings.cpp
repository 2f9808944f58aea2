// cfg2.toml and cfg3.toml through toml++.
#include "app/gui/page_settings.h"

#include <toml++/toml.h>

#include "app/gui/toml_file.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

namespace {

// Turns a page's run configuration into a TOML document with the tables `param` and `flash` and
// writes it to that page's own file. save_page_settings chooses the flash layout by page, so the
// two pages store different key sets. The table builders copy most values from the record but
// write some keys as constants, such as "manual" for `chip_detect`, whatever the record holds.
toml::table param_table(const RunParam& p) {
    return toml::table{{"interface_type", p.interface_type},
                       {"comport_uart", p.comport_uart.value_or("")},
                       {"chip", p.chip},
                       {"chip_detect", "manual"},
                       {"speed_uart", p.speed_uart},
                       {"speed_jlink", p.speed_jlink},
                       {"pre_program", ""},
                       {"pre_program_args", ""},
                       {"cpu_id", ""}};
}

toml::table utils_flash_table(const RunFlash& f) {
    return toml::table{{"cmd", f.cmd},           {"len", f.len},
                       {"val", f.val},           {"start_addr", f.start_addr},
                       {"end_addr", f.end_addr}, {"whole_chip", f.whole_chip},
                       {"addr", f.addr},         {"path", f.path},
                       {"flash_otp", false},     {"mode", "address"}};
}

// An unset region index is stored as "0", so the key is present in either case; ProgramGroup::load
// throws on a missing `otpindex2`.
toml::table otp_flash_table(const RunFlash& f) {
    return toml::table{{"start_addr", f.start_addr},
                       {"end_addr", f.end_addr},
                       {"length", f.length},
                       {"otpindex1", f.otpindex1.value_or("0")},
                       {"addr", f.addr},
                       {"otpindex2", f.otpindex2.value_or("0")},
                       {"lock", f.lock},
                       {"path", f.path},
                       {"mode", f.mode},
                       {"flash_otp", true},
                       {"whole_chip", false}};
}

}  // namespace

std::filesystem::path page_settings_path(SinglePage page) {
    return korv_utils::app_path() / (page == SinglePage::utils ? "cfg2.toml" : "cfg3.toml");
}

void save_page_settings(SinglePage page, const RunConfig& config) {
    // Without a flash group the defaults of RunFlash are written, so the file still gets a
    // complete `flash` table.
    const RunFlash flash = config.flash.value_or(RunFlash{});
    toml::table doc{
        {"param", param_table(config.param)},
        {"flash", page == SinglePage::utils ? utils_flash_table(flash) : otp_flash_table(flash)}};
    // Resolving the path and writing both happen inside the try: a std::exception from either ends
    // as a log line and does not reach the caller.
    try {
        write_toml_file(page_settings_path(page), doc);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
}

}  // namespace desk
