// The write operation of the front: firmware files, flash OTP, efuse data, in the modes
// "multiple", "single" and "lock".
#include "app/cmd/front_checks.h"
#include "app/cmd/front_request.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"

namespace {

// Runs a write from the configuration to the finished driver run. flash_write_thread settles the
// mode, runs the pre-program where the mode calls for it, builds the base request and lets
// write_request add the write's own settings before a driver is created. An empty string means
// success throughout, and the first non-empty text ends the operation as its error.
bool has_firmware_entry(const RunConfig& config) {
    for (const auto& entry : config.files) {
        if (entry.name == "firmware") {
            return true;
        }
    }
    return false;
}

// The loader request of a write; the error text when the record cannot be written.
std::string write_request(const std::string& mode, const RunConfig& config, bool cmdline,
                          LoaderRequest& request) {
    request.write = true;
    const RunFlash flash = front::flash_group(config);
    front::set_memory(request, flash);
    if (config.flash) {
        // An OTP write erases first, but a lock must not, since it would wipe the data it is meant
        // to protect.
        request.erase = flash.flash_otp && mode != "lock";
        if (flash.whole_chip) {
            // Replaces the erase mode that loader_request derived from the configuration.
            request.erase_mode = EraseMode::WholeChip;  // whole-chip erase before the write
        }
        request.otp_index =
            flash.mode == "index" ? front::otp_index(flash.otpindex2) : std::nullopt;
        request.lock = flash.lock;
    }
    if (config.check_box.efuse) {
        // Encrypted efuse data already in the request stands in for a file, so this fails only
        // when both are absent.
        if (config.input_path.efuse.empty() && !request.encrypted_efuse) {
            return "No efuse file found";
        }
        request.efuse = true;
    }
    // The range fields below count only for command-line writes; other callers keep the range the
    // request already has.
    if (!cmdline) {
        return "";
    }
    if (!flash.start_addr.empty()) {
        if (!korv_utils::is_hex(flash.start_addr)) {
            return front::logged_error("The start addr is not hex");
        }
        request.start = front::hex_address(flash.start_addr);
    }
    if (!flash.end_addr.empty()) {
        if (!korv_utils::is_hex(flash.end_addr)) {
            return front::logged_error("The end addr is not hex");
        }
        request.end = front::hex_address(flash.end_addr);
    }
    // Compared only when both ends are set. Equal ends are refused too: 0x1000 to 0x1000 fails,
    // 0x1000 to 0x1001 passes.
    if (request.start && request.end && *request.start >= *request.end) {
        return front::logged_error("The start addr must be less than the end addr");
    }
    return "";
}

}  // namespace

FrontResult KorvEflashLoader::flash_write_thread(std::string mode, const RunConfig& config,
                                                 ProgressCallback callback, bool cmdline) {
    return guarded(true, [&]() -> std::string {
        // A named file or a "firmware" entry overrides the caller's mode, which also skips the
        // pre-program below.
        if ((config.file && !config.file->empty()) || has_firmware_entry(config)) {
            mode = "single";
        }
        if (mode != "single" && !pre_process(config)) {
            return "Pre programming failed";
        }
        korv_utils::clear_global();
        LoaderRequest request = front::loader_request(config);
        if (auto error = write_request(mode, config, cmdline, request); !error.empty()) {
            return error;
        }
        // Taken after the pre-program, so the reported total time leaves that out.
        const std::int64_t start_us = _clock.now_us();
        if (config.param.chip_type.find("Error") != std::string::npos) {
            return "Chip type is unknown";
        }
        // The request is moved into the driver and must not be used after this line.
        auto driver = make_driver(std::move(request), config, std::move(callback));
        korv_utils::printf("Start programming");
        return run_and_finish(*driver, start_us).text;
    });
}
