// Single loader commands after a prepare-only run: flash status register read and write, and
// the JEDEC ID read.
#include <algorithm>
#include <cctype>

#include "app/cmd/front_checks.h"
#include "app/cmd/front_request.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error_codes.h"
#include "core/korv_log.h"

namespace {

// Brings the flash loader up on the chip, sends it one command and closes the link again. Register
// access checks its fields first, then both kinds of command follow the same path: a prepare-only
// request, a driver made from it, the bring-up, the command, the close. The driver belongs to the
// one call, and its link is closed on success, on failure and after an exception. run_operation
// wraps each command, so the result also carries the outcome and the facts learned.
bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The register fields of the flash group; the failure message ("" when fine).
std::string check_register_fields(const RunFlash& flash, bool write) {
    const std::string what = write ? "Register write " : "Register read ";
    if (!korv_utils::is_hex(flash.cmd)) {
        return what + "command value is not hex";
    }
    if (!all_digits(flash.len)) {
        return what + "length is incorrect";
    }
    if (write && flash.val.empty()) {
        return what + "value is null";
    }
    if (write && !korv_utils::is_hex(flash.val)) {
        return what + "value is not hex: " + flash.val;
    }
    // The command was found to be hex above, so it can be converted. Reads and writes accept
    // separate sets: 0x05 is fine for a read and refused for a write.
    const auto cmd = korv_utils::hexstr_to_int(flash.cmd);
    const bool known = write ? (cmd == 0x01 || cmd == 0x31 || cmd == 0x11)
                             : (cmd == 0x05 || cmd == 0x35 || cmd == 0x15);
    if (!known) {
        return what + "command value is incorrect";
    }
    // Only digits reach this conversion. A number too large for the type makes it throw, which
    // register_command catches and returns as a failure. A length of 3 passes and 4 is refused.
    if (std::stoul(flash.len) > 3) {
        return what + "length is too long";
    }
    return "";
}

// Brings the flash loader up for one command. A bring-up that failed has no link to send the
// command on: the run ends there with its cause.
bool brought_up(BaseEflashLoader& driver) {
    // The result is kept before the status is cleared, so the caller gets the outcome of this
    // bring-up.
    const bool ok = driver.run_step().result;
    driver.clear_object_status();
    return ok;
}

// A run that brings the flash loader up and stops, for one command sent after it.
LoaderRequest prepare_only(const RunConfig& config) {
    LoaderRequest request = front::loader_request(config);
    request.prepare_only = true;
    request.flash = true;
    return request;
}

}  // namespace

FrontResult KorvEflashLoader::register_operation(const RunConfig& config, ProgressCallback callback,
                                                 bool write) {
    // run_operation calls the lambda once and before it returns, so the callback may be moved out
    // and the arguments captured by reference.
    return run_operation([&] { return register_command(config, std::move(callback), write); });
}

FrontResult KorvEflashLoader::register_command(const RunConfig& config, ProgressCallback callback,
                                               bool write) {
    std::unique_ptr<BaseEflashLoader> driver;
    // The driver is still null when a check fails or when an exception comes before it is made, so
    // the handler below can call this at any stage.
    auto close_link = [&driver] {
        if (driver) {
            driver->close_serial();
        }
    };
    try {
        // Only a write is stopped here for a missing port; a read goes straight on to the field
        // check.
        if (auto error = write ? front::port_error(config) : ""; !error.empty()) {
            return {false, error};
        }
        // The fields are checked before the chip is contacted: a refused value must not cost a
        // chip bring-up, and nothing at all reaches the chip for it.
        const RunFlash flash = front::flash_group(config);
        if (const std::string bad = check_register_fields(flash, write); !bad.empty()) {
            korv_utils::printf("Error: ", bad);
            return {false, "Error: " + bad};
        }
        korv_utils::clear_global();
        driver = make_driver(prepare_only(config), config, std::move(callback));
        if (!brought_up(*driver)) {
            close_link();
            return {false, with_cause(error_code_text())};
        }
        FrontResult result;
        // Can't fail or overflow, because check_register_fields let through only digits with a
        // value of at most 3.
        const int length = std::stoi(flash.len);
        if (write) {
            // The second value is a message for a write but register bytes for a read, which is
            // why only the read converts it to hex text.
            auto [ok, failure] =
                driver->flash().flash_write_status_reg_process(flash.cmd, length, flash.val);
            result = {ok, failure};
            korv_utils::printf(ok ? "Successfully write register" : "Failed to write register");
        } else {
            auto [ok, data] = driver->flash().flash_read_status_reg_process(flash.cmd, length);
            result = {ok, korv_utils::bytearray_to_hexstr(data)};
            korv_utils::printf(ok ? "Successfully read register" : "Failed to read register");
        }
        close_link();
        if (!result.ok) {
            // A failed command gets its cause added to whatever text it produced; a successful one
            // returns its text untouched, so a caller can use the hex data directly.
            result.text = with_cause(result.text);
        }
        return result;
    } catch (const std::exception& e) {
        // The exception's text is logged and kept before the link is closed, so the log shows the
        // failure ahead of anything the closing may add.
        const std::string text = front::logged_exception(e);
        close_link();
        return {false, text};
    }
}

FrontResult KorvEflashLoader::reg_read_thread(const RunConfig& config, ProgressCallback callback) {
    return register_operation(config, std::move(callback), false);
}

FrontResult KorvEflashLoader::reg_write_thread(const RunConfig& config, ProgressCallback callback) {
    return register_operation(config, std::move(callback), true);
}

FrontResult KorvEflashLoader::flash_read_id_thread(const RunConfig& config,
                                                   ProgressCallback callback) {
    return run_operation([&] { return read_jedec_id(config, std::move(callback)); });
}

// Follows register_command without the field checks, as this command takes no values from the
// flash settings. A missing port is not tested here either.
FrontResult KorvEflashLoader::read_jedec_id(const RunConfig& config, ProgressCallback callback) {
    std::unique_ptr<BaseEflashLoader> driver;
    try {
        korv_utils::clear_global();
        driver = make_driver(prepare_only(config), config, std::move(callback));
        if (!brought_up(*driver)) {
            driver->close_serial();
            return {false, with_cause(error_code_text())};
        }
        auto [ok, data] = driver->flash().flash_read_jedec_id_process();
        driver->close_serial();
        const std::string hex = korv_utils::bytearray_to_hexstr(data);
        // On success the text is the bare hex of the ID. On failure the same hex, whatever the
        // command returned, is passed to with_cause.
        return {ok, ok ? hex : with_cause(hex)};
    } catch (const std::exception& e) {
        const std::string text = front::logged_exception(e);
        // The driver is null when make_driver itself threw, and then there is no link to close.
        if (driver) {
            driver->close_serial();
        }
        return {false, text};
    }
}
