// The read operations of the front: efuse read and flash (or flash OTP) read.
#include "app/cmd/front_checks.h"
#include "app/cmd/front_request.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"
#include "loader/loader_util.h"

namespace {

// An efuse address: hex digits after a "0x" prefix. Returns the error text or "".
std::string check_efuse_addr(const std::string& addr, const std::string& which,
                             const std::string& prefix_text) {
    // The first two characters are skipped unseen, so the digits are judged before the prefix.
    // "zz12" passes this test on "12" and is refused by the next one. An address of two characters
    // or fewer is tested as an empty string.
    if (!korv_utils::verify_hex_num(addr.size() > 2 ? addr.substr(2) : "")) {
        return front::logged_error("Please check the " + which + " addr hex data");
    }
    // Only a lower-case "x" is accepted, so "0X12" is refused.
    if (addr.substr(0, 2) != "0x") {
        return front::logged_error(prefix_text);
    }
    return "";
}

}  // namespace

// The common frame of both reads: a missing serial port ends the run before anything else, then
// the global state is cleared, and only then does the body run. The start time is taken at that
// point and handed to the body, which passes it to the driver run for its timing.
FrontResult KorvEflashLoader::guarded_read(const RunConfig& config,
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
            return front::logged_exception(e);
        }
    });
}

// Both addresses must pass check_efuse_addr before a request is built. Unlike a flash read, no
// test here compares start with end.
FrontResult KorvEflashLoader::efuse_read_thread(const RunConfig& config,
                                                ProgressCallback callback) {
    return guarded_read(config, [&](std::int64_t start_us) -> std::string {
        const RunFlash flash = front::flash_group(config);
        std::string error = check_efuse_addr(flash.start_addr, "start",
                                             "The start addr is hex data, it must begin with 0x");
        // The end address is looked at only when the start address was fine, so at most one error
        // is logged.
        if (error.empty()) {
            error = check_efuse_addr(flash.end_addr, "end",
                                     "The end addr is hex data, must begin with 0x");
        }
        if (!error.empty()) {
            return error;
        }
        LoaderRequest request = front::loader_request(config);
        request.read = true;
        request.efuse = true;
        // Throws when the file can't be stored; guarded_read catches that and returns the text. It
        // has to come before the driver run, or the chip would be read for nothing.
        request.file = front::read_target(config);
        front::set_range(request, flash.start_addr, flash.end_addr);
        return run_driver_operation(std::move(request), config, std::move(callback), start_us).text;
    });
}

// Fills the request step by step from the flash settings, and each refusal returns before the
// driver starts. The target file is settled first, so "Save as" may be logged for a read whose
// range is then refused.
FrontResult KorvEflashLoader::flash_read_thread(const RunConfig& config,
                                                ProgressCallback callback) {
    return guarded_read(config, [&](std::int64_t start_us) -> std::string {
        LoaderRequest request = front::loader_request(config);
        request.read = true;
        request.file = front::read_target(config);
        const RunFlash flash = front::flash_group(config);
        front::set_memory(request, flash);
        if (flash.mode == "index") {
            request.otp_index = front::otp_index(flash.otpindex1);
        }
        // The range is optional for a read, since an OTP region can be named by its index instead.
        // It is checked and set only when both ends are given.
        if (!flash.start_addr.empty() && !flash.end_addr.empty()) {
            if (auto error = front::check_range(flash.start_addr, flash.end_addr); !error.empty()) {
                return error;
            }
            front::set_range(request, flash.start_addr, flash.end_addr);
        }
        // The length setting counts only when an OTP index is set and the memory chosen by
        // set_memory is the flash OTP; in other reads it is not even parsed.
        if (request.otp_index && request.flash_otp) {
            const auto length = loader::parse_hex(flash.length);
            if (!length) {
                return front::logged_error("Flash otp read length is not hex");
            }
            request.otp_read_length = *length;
        }
        // Passed on for every flash read, whichever way the area was chosen.
        request.lock = flash.lock;
        return run_driver_operation(std::move(request), config, std::move(callback), start_us).text;
    });
}
