// Checks that several operations of the front share.
#include "app/cmd/front_checks.h"

#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_bytes.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/output_path.h"
#include "link/interface_kind.h"

namespace front {

// Checks the inputs of an operation and words its failures. The checks report by returned text,
// where an empty string means success, so callers can pass the text straight on as their result.
// The read target is the exception: it throws, and its caller has to turn that into a result.
// Failure texts are logged where they are found.
RunFlash flash_group(const RunConfig& config) {
    return config.flash.value_or(RunFlash{});
}

// True when the interface is the serial port and the record has no port.
static bool lacks_port(const RunConfig& config) {
    return is_interface(config.param.interface_type, InterfaceKind::Uart) &&
           (!config.param.comport_uart || config.param.comport_uart->empty());
}

std::string port_error(const RunConfig& config) {
    if (!lacks_port(config)) {
        return "";
    }
    korv_utils::printf(kNoPortText);
    return kNoPortText;
}

std::string logged_error(const std::string& text) {
    korv_utils::printf("Error: ", text);
    return text;
}

std::string logged_exception(const std::exception& e) {
    std::string text = e.what();
    // The prefix, seven characters long, is cut because logged_error adds it again. "Error: no
    // link" is logged unchanged and returned as "no link".
    if (text.rfind("Error: ", 0) == 0) {
        text.erase(0, 7);
    }
    return logged_error(text);
}

std::string check_range(const std::string& start, const std::string& end) {
    if (!korv_utils::is_hex(start)) {
        return logged_error("The start addr is not hex");
    }
    if (!korv_utils::is_hex(end)) {
        return logged_error("The end addr is not hex");
    }
    // Both texts are known to be hex here, so they can be converted. Equal addresses are refused:
    // 0x1000 to 0x1000 fails, 0x1000 to 0x1001 passes.
    if (korv_utils::hexstr_to_int(start) >= korv_utils::hexstr_to_int(end)) {
        return logged_error("The start addr must be less than the end addr");
    }
    return "";
}

std::string read_file_name(const std::optional<std::string>& file) {
    return file.value_or("flash.bin");
}

std::string read_target(const RunConfig& config) {
    const std::string file = read_file_name(config.file);
    if (auto problem = korv_utils::output_file_problem(file, "The read file")) {
        throw KorvError(*problem);
    }
    korv_utils::printf("Save as ", file);
    return file;
}

}  // namespace front
