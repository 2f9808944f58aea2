// The read operations of the front: efuse read and flash (or flash OTP) read.
#include "app/cmd/front_checks.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"

namespace {

// An efuse address: hex digits after a "0x" prefix. Returns the error text or "".
std::string check_efuse_addr(const std::string& addr, const std::string& which,
                             const std::string& prefix_text) {
    if (!korv_utils::verify_hex_num(addr.size() > 2 ? addr.substr(2) : "")) {
        return front::logged_error("Please check the " + which + " addr hex data");
    }
    if (addr.substr(0, 2) != "0x") {
        return front::logged_error(prefix_text);
    }
    return "";
}

}  // namespace

FrontResult KorvEflashLoader::guarded_read(RunConfig& config,
                                           const std::function<std::string(std::int64_t)>& body) {
    return guarded(false, [&]() -> std::string {
        if (auto error = front::port_error(config); !error.empty()) {
            return error;
        }
        korv_utils::clear_global();
        try {
            return body(_clock.now_us());
        } catch (const std::exception& e) {
            // A read that ends by an exception (an output file that cannot be written, a link
            // that fails) would otherwise end with status 1 and not a word about why.
            std::string text = e.what();
            if (text.rfind("Error: ", 0) == 0) {
                text.erase(0, 7);
            }
            return front::logged_error(text);
        }
    });
}

FrontResult KorvEflashLoader::efuse_read_thread(RunConfig& config, ProgressCallback callback) {
    return guarded_read(config, [&](std::int64_t start_us) -> std::string {
        const RunFlash flash = front::flash_group(config);
        std::string error = check_efuse_addr(flash.start_addr, "start",
                                             "The start addr is hex data, it must begin with 0x");
        if (error.empty()) {
            error = check_efuse_addr(flash.end_addr, "end",
                                     "The end addr is hex data, must begin with 0x");
        }
        if (!error.empty()) {
            return error;
        }
        std::vector<std::string> options = {"--read", "--efuse"};
        const std::string file = front::read_target(config);
        front::append_range(options, flash.start_addr.substr(2), flash.end_addr.substr(2));
        options.push_back("--file=" + file);
        return run_driver_operation(options, config, std::move(callback), start_us).text;
    });
}

FrontResult KorvEflashLoader::flash_read_thread(RunConfig& config, ProgressCallback callback) {
    return guarded_read(config, [&](std::int64_t start_us) -> std::string {
        const std::string file = front::read_target(config);
        const RunFlash flash = front::flash_group(config);
        config.otpindex = flash.mode == "index" ? flash.otpindex1 : std::nullopt;
        std::vector<std::string> options = {"--read", front::memory_option(flash)};
        if (!flash.start_addr.empty() && !flash.end_addr.empty()) {
            if (auto error = front::check_range(flash.start_addr, flash.end_addr); !error.empty()) {
                return error;
            }
            front::append_range(options, flash.start_addr, flash.end_addr);
        }
        options.push_back("--file=" + file);
        if (flash.lock) {
            options.push_back("--lock");
        }
        return run_driver_operation(options, config, std::move(callback), start_us).text;
    });
}
