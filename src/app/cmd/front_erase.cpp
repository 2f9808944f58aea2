// The erase operation of the front: the whole flash, a flash or OTP range, or an OTP region.
#include "app/cmd/front_checks.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_log.h"

FrontResult KorvEflashLoader::flash_erase_thread(RunConfig& config, ProgressCallback callback) {
    return guarded(true, [&]() -> std::string {
        const std::int64_t start_us = _clock.now_us();
        const RunFlash flash = front::flash_group(config);
        std::vector<std::string> options;
        if (flash.whole_chip) {
            options = {"--erase", "--flash", "--end=0"};
        } else {
            options = {"--erase", front::memory_option(flash)};
            if (flash.mode == "index") {
                config.otpindex = flash.otpindex1;
            } else {
                if (auto error = front::check_range(flash.start_addr, flash.end_addr);
                    !error.empty()) {
                    return error;
                }
                config.otpindex = std::nullopt;
                front::append_range(options, flash.start_addr, flash.end_addr);
            }
            if (flash.lock) {
                options.push_back("--lock");
            }
        }
        return run_driver_operation(options, config, std::move(callback), start_us).text;
    });
}
