// The erase operation of the front: the whole flash, a flash or OTP range, or an OTP region.
#include "app/cmd/front_checks.h"
#include "app/cmd/front_request.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_log.h"

// Builds an erase request from the flash settings of the configuration and hands it to the loader
// driver, whose text becomes the result. A whole-chip erase ignores the memory, range and lock
// settings. Otherwise the memory is chosen first, then either one OTP index or an address range,
// and a bad range returns before the driver is started.
FrontResult KorvEflashLoader::flash_erase_thread(const RunConfig& config,
                                                 ProgressCallback callback) {
    return guarded(true, [&]() -> std::string {
        const std::int64_t start_us = _clock.now_us();
        const RunFlash flash = front::flash_group(config);
        LoaderRequest request = front::loader_request(config);
        request.erase = true;
        if (flash.whole_chip) {
            request.flash = true;
            request.whole_chip_erase = true;
        } else {
            front::set_memory(request, flash);
            if (flash.mode == "index") {
                request.otp_index = front::otp_index(flash.otpindex1);
            } else {
                if (auto error = front::check_range(flash.start_addr, flash.end_addr);
                    !error.empty()) {
                    return error;
                }
                front::set_range(request, flash.start_addr, flash.end_addr);
            }
            request.lock = flash.lock;
        }
        return run_driver_operation(std::move(request), config, std::move(callback), start_us).text;
    });
}
