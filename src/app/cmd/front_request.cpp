// The loader request made of the run configuration.
#include "app/cmd/front_request.h"

#include "chipsupport/chip_facts.h"
#include "core/korv_bytes.h"
#include "link/interface_kind.h"
#include "loader/loader_util.h"

namespace front {

namespace {

// Turns the run configuration, much of it text, into the typed LoaderRequest that a driver takes.
// loader_request builds the base request, using the local helpers for files and keys and
// requested_speed for the link. An operation then adjusts that request through set_memory and
// set_range, or converts single values with hex_address and otp_index. The address helpers do no
// checking themselves, so their callers must validate the text first.
std::vector<RequestFile> request_files(const RunConfig& config) {
    std::vector<RequestFile> files;
    for (const RunFileEntry& entry : config.file_entries()) {
        files.push_back({entry.name, loader::parse_hex(entry.addr), entry.addr, entry.path});
    }
    return files;
}

LoaderKeys request_keys(const RunConfig& config) {
    LoaderKeys keys;
    // Key material is copied only when its box is ticked; otherwise those fields keep their
    // defaults, even if the configuration holds key text.
    if (config.check_box.encrypt) {
        keys.encrypt = true;
        keys.aes_key = config.param.aes_key;
        keys.aes_iv = config.param.aes_iv;
    }
    if (config.check_box.sign) {
        keys.sign = true;
        keys.public_key = config.input_path.publickey;
        keys.private_key = config.input_path.privatekey;
        keys.public_key_text = config.param.publickey;
        keys.private_key_text = config.param.privatekey;
    }
    return keys;
}

}  // namespace

std::uint32_t requested_speed(const RunConfig& config) {
    // Every interface other than the UART takes its speed from speed_jlink.
    const bool uart = is_interface(config.param.interface_type, InterfaceKind::Uart);
    const std::string& text = uart ? config.param.speed_uart : config.param.speed_jlink;
    return static_cast<std::uint32_t>(loader::parse_int(text).value_or(0));
}

LoaderRequest loader_request(const RunConfig& config) {
    const RunParam& p = config.param;
    LoaderRequest request;
    request.interface_kind = interface_kind_of(p.interface_type);
    request.interface = p.interface_type;
    request.port = p.comport_uart.value_or("");
    request.speed = requested_speed(config);
    request.chip_name = p.chip_name;
    request.chip_detect = p.chip_detect;
    request.crystal = chipsupport::chip_facts(p.chip_type).crystal;
    // Only a text that parses to 1 turns this on; "0", "2" or a text that is no number leaves it
    // off.
    request.isp_mode = loader::parse_int(p.boot2_isp_mode).value_or(0) == 1;
    request.build = p.build;
    request.reset = config.reset;
    request.files = request_files(config);
    request.erase_mode = erase_mode_of(p.erase);
    // Fills the request in place and may throw on bad text, so the caller needs a frame that
    // catches.
    parse_skip_ranges(p.skip_mode, request);
    request.switches = p.switches;
    request.keys = request_keys(config);
    if (config.check_box.efuse) {
        request.efuse_file = config.input_path.efuse;
        request.efuse_mask_file = config.input_path.efuse_mask;
    }
    // Both the data and its start address are needed; with just one of them encrypted_efuse stays
    // unset.
    if (!p.efuse_encrypted.empty() && !p.start.empty()) {
        request.encrypted_efuse = EncryptedEfuse{p.efuse_encrypted, p.start};
    }
    request.given = {p.skip_mode, p.boot2_isp_mode};
    return request;
}

void set_memory(LoaderRequest& request, const RunFlash& flash) {
    // Exactly one of the two flags ends up true, so a request never targets both memories.
    request.flash_otp = flash.flash_otp;
    request.flash = !flash.flash_otp;
}

std::int64_t hex_address(const std::string& text) {
    return static_cast<std::int64_t>(korv_utils::hexstr_to_int(text));
}

void set_range(LoaderRequest& request, const std::string& start, const std::string& end) {
    request.start = hex_address(start);
    request.end = hex_address(end);
}

std::optional<int> otp_index(const std::optional<std::string>& text) {
    // Absent and unreadable stay distinct: no text gives nullopt, "3" gives 3, and "abc" gives -1.
    if (!text) {
        return std::nullopt;
    }
    return static_cast<int>(loader::parse_int(*text).value_or(-1));
}

}  // namespace front
