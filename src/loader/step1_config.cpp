// Step 1: the loader configuration file merged with the run's request into the driver's
// settings, with the write-backs that keep the file showing the last run.
#include <algorithm>
#include <filesystem>

#include "core/korv_paths.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "core/text_util.h"
#include "loader/base_eflash_loader.h"
#include "loader/link_address.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;
using loader::parse_int;

namespace {

// Keys the driver has no default for, by the situation in which it reads them.
std::vector<std::pair<std::string, std::string>> required_keys(
    std::optional<InterfaceKind> interface, const LoaderRequest& request, bool xz_allowed) {
    std::vector<std::pair<std::string, std::string>> keys;
    auto load = [&](const char* k) { keys.emplace_back("LOAD_CFG", k); };
    bool uart = interface == InterfaceKind::Uart;
    if (interface == InterfaceKind::OpenOcd) {
        load("openocd_config");
    }
    if (interface == InterfaceKind::CKLink) {
        load("cklink_vidpid");
        load("cklink_type");
    } else {
        // CK-Link is exempt because step1_timing_settings gives it a fixed transfer size.
        load("tx_size");
    }
    if (uart) {
        load("speed_uart_boot");
    }
    // A speed of zero in the request means none was given, so the file has to supply one: the UART
    // key for a serial run, speed_jlink for the others.
    if (request.speed == 0) {
        load(uart ? "speed_uart_load" : "speed_jlink");
    }
    // A pack build ends before a link is created, so it can do without these two.
    if (!request.build) {
        load("erase_time_out");
        load("checksum_err_retry");
    }
    if (request.flash || request.flash_otp) {
        keys.emplace_back("FLASH_CFG", "flash_pin");
    }
    if (request.write && request.flash && xz_allowed) {
        keys.emplace_back("FLASH_CFG", "decompress_write");
    }
    return keys;
}

}  // namespace

// Runs the four parts in order and stops at the first one that does not say continue. The device
// can be locked only once the settings name it, and it has to be locked before the files part
// starts writing. The link comes last because it uses the settings and the loader path.
RunResult BaseEflashLoader::run_step1_load_config() {
    try {
        RunResult r = step1_read_settings();
        if (!r.is_continue()) {
            return r;
        }
        if (!step1_hold_device()) {
            return RunResult::fail();
        }
        // A pack build returns "over" from here, which is passed on, so no link is opened for it.
        r = step1_files_and_pack();
        if (!r.is_continue()) {
            return r;
        }
        return step1_create_link();
    } catch (const KorvError& e) {
        // A missing required key (000B already recorded), a missing firmware file, a value
        // that is not a number: the message says which.
        ku::printf(e.what());
        return RunResult::fail();
    }
}

// Leaves the parsed file in _cfg and its path in _config_file, where
// record_run_for_production_pack later writes it back. A file that cannot be found and one that
// cannot be parsed report the same error code.
bool BaseEflashLoader::step1_read_loader_cfg() {
    const auto ini = prepare_loader_cfg(_settings.chip_name);
    if (!ini) {
        ku::printf("Config file is not found");
        loader::print_error_code(ToolCode::ConfigFileNotFound);
        return false;
    }
    _config_file = ini->string();
    _cfg = std::make_unique<KVConfigParser>();
    try {
        _cfg->read(*ini);
    } catch (const KorvError& e) {
        ku::printf("Error: The config file ", _config_file, " can not be read: ", e.what());
        loader::print_error_code(ToolCode::ConfigFileNotFound);
        return false;
    }
    return true;
}

// Merges request and file into _settings. The order matters: the file is read before its keys are
// used, and the erase mode is set before the checks that compare it with skipping. The conflicts
// are refused here, before the device is held or a file is written.
RunResult BaseEflashLoader::step1_read_settings() {
    ku::local_log_enable(true);
    ku::printf("========= eflash loader cmd args =========");
    // Without a known interface kind the lowercased text is kept; create_probe_link later refuses
    // it by that name.
    _settings.interface = _request.interface_kind ? interface_name(*_request.interface_kind)
                                                  : ku::to_lower(_request.interface);
    _settings.chip_name = _request.chip_name;
    _settings.chip_detect = _request.chip_detect;
    _settings.switches = _request.switches;  // before the first write-back
    if (!step1_read_loader_cfg()) {
        return RunResult::fail();
    }
    // The values are not used here. The loop makes a missing key fail now, through the catch in
    // run_step1_load_config, instead of halfway through the run.
    for (const auto& [section, key] :
         required_keys(_request.interface_kind, _request, _traits.decompress_write_allowed)) {
        cfg_required(section, key);
    }
    const LinkAddress address = link_address(_request.interface_kind, *_cfg, _request.port);
    _settings.device = address.device;
    _settings.probe_sn = address.probe_sn;
    // For OpenOCD and CK-Link the device entry in the file stays as it was.
    if (_request.interface_kind != InterfaceKind::OpenOcd &&
        _request.interface_kind != InterfaceKind::CKLink) {
        _cfg->set("LOAD_CFG", "device", _settings.device);
    }
    step1_keys();
    _settings.speed = load_speed(_request.interface_kind, _request.speed, *_cfg);
    _cfg->set("LOAD_CFG", "interface", _settings.interface);
    _cfg->set("LOAD_CFG", "speed_uart_load", std::to_string(_settings.speed));
    ku::printf("The chip type is ", _chip.chip_type);
    _session.events().fact(run_events::Fact::chip_type, _chip.chip_type);
    // Just the exact text "1" turns verify on; a missing key counts as "0".
    _settings.verify = cfg_value("LOAD_CFG", "verify").value_or("0") == "1" ? 1 : 0;
    _settings.erase = _request.erase_mode.value_or(EraseMode::FileRanges);
    // Or-ed in, so the file can switch fast_link on but cannot switch off what the request asked
    // for.
    _settings.switches.fast_link |= cfg_value("LOAD_CFG", "fast_link") == "true";
    if (_settings.switches.verify_only &&
        (_request.efuse || _request.flash_otp || _request.build)) {
        ku::printf(
            "Error: A verify-only run compares the flash with its files; efuse data, the flash "
            "otp and a pack build have no part in it");
        loader::print_error_code(ToolCode::OptionSetUnsupported);
        return RunResult::fail();
    }
    if (_settings.switches.skip_unchanged && _settings.erase == EraseMode::WholeChip) {
        ku::printf(
            "Error: Skipping unchanged sectors needs the sectors kept, but a whole chip "
            "erase is requested; leave out --skip-unchanged or the chip erase");
        loader::print_error_code(ToolCode::FlashChiperaseConflictWithSkipMode);
        return RunResult::fail();
    }
    // The key holds whole seconds and is logged as written.
    std::int64_t timeout_s = 2;
    // A missing key and a value that is not a number both give 2 seconds.
    if (auto t = cfg_value("LOAD_CFG", "host_rx_timeout")) {
        timeout_s = parse_int(*t).value_or(2);
    }
    _session.set_default_timeout(static_cast<double>(timeout_s));
    ku::printf("The default timeout is ", timeout_s, "s");
    _settings.isp_mode_sign = _request.isp_mode;
    // Needs _settings.erase, which was set above.
    if (!step1_skip_ranges()) {
        return RunResult::fail();
    }
    if (auto v = cfg_value("LOAD_CFG", "local_log")) {
        ku::local_log_enable(*v == "true");
        ku::printf("Enable local log ", *v);
        // The MAC is taken over when the key is "true" and cleared for other values; without the
        // key the field is left alone.
        _settings.input_macaddr = *v == "true" ? _request.mac : "";
    }
    step1_timing_settings();
    step1_loader_path();
    // The default; step1_create_link replaces it if the file has a load_function key.
    _settings.load_function = 1;
    if (auto v = cfg_value("LOAD_CFG", "isp_shakehand_timeout")) {
        // Text that is not a number becomes 0, which step1_create_link turns into 5 for a run in
        // ISP mode.
        _settings.isp_shakehand_timeout = static_cast<double>(parse_int(*v).value_or(0));
    }
    return RunResult::next();
}

// Copies the numeric keys into the settings. A missing key leaves the field at its default, while
// a value that is not a number throws and ends step 1.
void BaseEflashLoader::step1_timing_settings() {
    auto int_key = [&](const char* key, auto& field) {
        if (auto v = cfg_value("LOAD_CFG", key)) {
            auto n = parse_int(*v);
            if (!n) {
                throw KorvError(std::string("Error: The value of ") + key + " is not a number");
            }
            // The cast goes to the type of the field passed in, so one lambda serves fields of
            // different integer types.
            field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        }
    };
    if (_request.interface_kind == InterfaceKind::CKLink) {
        _settings.tx_size = 14344;
    } else {
        int_key("tx_size", _settings.tx_size);
    }
    int_key("erase_time_out", _settings.erase_time_out);
    int_key("shake_hand_retry", _settings.shake_hand_retry);
    // Starts from the session's present limit, so without the key the same value is set again.
    int retry_limit = _session.retry_limit();
    int_key("checksum_err_retry", retry_limit);
    _session.set_retry_limit(retry_limit);
    if (auto v = cfg_value("LOAD_CFG", "cpu_reset_after_load")) {
        _settings.cpu_reset = *v == "true";
    }
    // Tested separately so that the delay is logged only when the file sets it.
    if (cfg_value("LOAD_CFG", "retry_delay_after_cpu_reset")) {
        int_key("retry_delay_after_cpu_reset", _settings.retry_delay_after_cpu_reset);
        ku::printf("Retry delay is ", _settings.retry_delay_after_cpu_reset);
    }
    ku::printf("The cpu reset flag is ", _settings.cpu_reset);
}

// Copies key material only for the functions the request turns on. The encrypt and sign flags set
// here later decide in step1_files_and_pack whether the loader itself has to be processed.
void BaseEflashLoader::step1_keys() {
    const LoaderKeys& keys = _request.keys;
    if (keys.encrypt) {
        _settings.encrypt_key = keys.aes_key;
        _settings.encrypt_iv = keys.aes_iv;
        _settings.encrypt = 1;
    }
    if (keys.sign) {
        _settings.public_key = keys.public_key;
        _settings.private_key = keys.private_key;
        _settings.public_key_str = keys.public_key_text;
        _settings.private_key_str = keys.private_key_text;
        _settings.sign = 1;
    }
}

bool BaseEflashLoader::step1_skip_ranges() {
    _settings.skip_addr = _request.skip_addr;
    _settings.skip_len = _request.skip_len;
    // A single entry of length 0 counts as no skip range and may go with a chip erase; a single
    // entry of length 0x1000 may not. With two or more addresses the lengths are not looked at.
    if ((_settings.skip_addr.size() > 1 ||
         (_settings.skip_len.size() == 1 && _settings.skip_len[0] > 0)) &&
        _settings.erase == EraseMode::WholeChip) {
        ku::printf("Error: The skip mode can not set flash chiperase");
        loader::print_error_code(ToolCode::FlashChiperaseConflictWithSkipMode);
        return false;
    }
    return true;
}

// A crystal in the request outranks a loader file. Example: "38.4M" becomes "38p4m", which gives
// eflash_loader_38p4m.bin in the chip's eflash_loader directory.
void BaseEflashLoader::step1_loader_path() {
    std::string path;
    if (!_request.crystal.empty()) {
        std::string xtal = ku::to_lower(_request.crystal);
        std::replace(xtal.begin(), xtal.end(), '.', 'p');
        path = "chips/" + _settings.chip_name + "/eflash_loader/eflash_loader_" + xtal + ".bin";
    }
    if (_request.loadfile && path.empty()) {
        _settings.eflash_loader_file = *_request.loadfile;
    } else {
        _settings.eflash_loader_file = ku::resolve_app_path(path).lexically_normal().string();
    }
}

// Changes the configuration in memory; record_run_for_production_pack saves it. Erase, skip and
// boot2 keys are touched only when the request gave them, so otherwise the file's values remain.
void BaseEflashLoader::step1_write_back() {
    const GivenTexts& given = _request.given;
    if (_request.erase_mode) {
        _cfg->set("LOAD_CFG", "erase", std::to_string(static_cast<int>(_settings.erase)));
    }
    if (!given.skip_mode.empty()) {
        _cfg->set("LOAD_CFG", "skip_mode", given.skip_mode);
    }
    if (!given.boot2_isp_mode.empty()) {
        _cfg->set("LOAD_CFG", "boot2_isp_mode", given.boot2_isp_mode);
    }
    // Two space-separated lists whose entries match by position. Files are named by their place
    // under img_create, not by the user's path, so two files "a.bin" and "b.bin" at 0 and 10000
    // give the addresses "0 10000". An empty list clears both keys.
    std::string files, addrs;
    for (std::size_t i = 0; i < _flash_file_list.size(); ++i) {
        std::string sep = i == 0 ? "" : " ";
        files += sep + "chips/" + _settings.chip_name + "/img_create/" +
                 fs::path(_flash_file_list[i]).filename().string();
        addrs += sep + _address_list[i];
    }
    _cfg->set("FLASH_CFG", "file", files);
    _cfg->set("FLASH_CFG", "address", addrs);
}

// Has to run after the write-backs it is meant to save. Runs for which records_run() is false
// leave the file on disk alone.
void BaseEflashLoader::record_run_for_production_pack() {
    if (!records_run()) {
        return;
    }
    // The writer quotes values that would not read back bare; the file keeps them unquoted. It
    // is replaced whole: a run of the same chip type on another port reads it at any moment.
    std::string text = _cfg->to_string();
    std::erase(text, '"');
    ku::write_file_atomic(_config_file, text);
    // Parsed again from the saved text, so that later reads see the unquoted values as the file
    // has them.
    _cfg->read_string(text);
}
