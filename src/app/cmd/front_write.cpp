// The write operation of the front: firmware files, flash OTP, efuse data, in the modes
// "multiple", "single" and "lock".
#include "app/cmd/front_checks.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"

namespace {

bool has_firmware_entry(const RunConfig& config) {
    for (const auto& entry : config.files) {
        if (entry.name == "firmware") {
            return true;
        }
    }
    return false;
}

// The loader options of a write; the error text when the record cannot be written.
std::string write_options(const std::string& mode, RunConfig& config, bool cmdline,
                          std::vector<std::string>& options) {
    options = {"--write"};
    if (config.flash) {
        const RunFlash& flash = *config.flash;
        if (flash.flash_otp) {
            options.push_back("--flash_otp");
            if (mode != "lock") {
                options.push_back("--erase");
            }
        } else {
            options.push_back("--flash");
        }
        if (flash.whole_chip) {
            config.param.erase = std::string("2");  // whole-chip erase before the write
        }
        config.otpindex = flash.mode == "index" ? flash.otpindex2 : std::nullopt;
        if (flash.lock) {
            options.push_back("--lock");
        }
    } else {
        options.push_back("--flash");
    }
    if (config.check_box.efuse) {
        const bool encrypted = !config.param.efuse_encrypted.empty() && !config.param.start.empty();
        if (config.input_path.efuse.empty() && !encrypted) {
            return "No efuse file found";
        }
        options.push_back("--efuse");
    }
    if (!cmdline) {
        return "";
    }
    const RunFlash flash = front::flash_group(config);
    if (!flash.start_addr.empty()) {
        if (!korv_utils::is_hex(flash.start_addr)) {
            return front::logged_error("The start addr is not hex");
        }
        options.push_back("--start=" + flash.start_addr);
    }
    if (!flash.end_addr.empty()) {
        if (!korv_utils::is_hex(flash.end_addr)) {
            return front::logged_error("The end addr is not hex");
        }
        options.push_back("--end=" + flash.end_addr);
    }
    if (!flash.start_addr.empty() && !flash.end_addr.empty() &&
        korv_utils::hexstr_to_int(flash.start_addr) >= korv_utils::hexstr_to_int(flash.end_addr)) {
        return front::logged_error("The start addr must be less than the end addr");
    }
    return "";
}

}  // namespace

FrontResult KorvEflashLoader::flash_write_thread(std::string mode, RunConfig& config,
                                                 ProgressCallback callback, bool cmdline) {
    return guarded(true, [&]() -> std::string {
        if ((config.file && !config.file->empty()) || has_firmware_entry(config)) {
            mode = "single";
        }
        if (mode != "single" && !pre_process(config)) {
            return "Pre programming failed";
        }
        korv_utils::clear_global();
        std::vector<std::string> options;
        if (auto error = write_options(mode, config, cmdline, options); !error.empty()) {
            return error;
        }
        const std::int64_t start_us = _clock.now_us();
        if (config.param.chip_type.find("Error") != std::string::npos) {
            return "Chip type is unknown";
        }
        auto driver = make_driver(options, config, std::move(callback));
        korv_utils::printf("Start programming");
        return run_and_finish(*driver, start_us).text;
    });
}
