// Step 1: the loader configuration file merged with the run configuration into the driver's
// settings, with the write-backs that keep the file showing the last run.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;
using loader::parse_int;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Keys the driver has no default for, by the situation in which it reads them.
std::vector<std::pair<std::string, std::string>> required_keys(const std::string& interface,
                                                               const RunConfig& rc,
                                                               const LoaderArgs& args,
                                                               bool xz_allowed) {
    std::vector<std::pair<std::string, std::string>> keys;
    auto load = [&](const char* k) { keys.emplace_back("LOAD_CFG", k); };
    bool uart = interface == "uart";
    if (interface == "openocd") {
        load("openocd_config");
    }
    if (interface == "cklink") {
        load("cklink_vidpid");
        load("cklink_type");
    } else {
        load("tx_size");
    }
    if (uart) {
        load("speed_uart_boot");
    }
    if (uart && parse_int(rc.param.speed_uart).value_or(0) == 0) {
        load("speed_uart_load");
    }
    if (!uart && parse_int(rc.param.speed_jlink).value_or(0) == 0) {
        load("speed_jlink");
    }
    if (!rc.param.build) {
        load("erase_time_out");
        load("checksum_err_retry");
    }
    if (args.flash || args.flash_otp) {
        keys.emplace_back("FLASH_CFG", "flash_pin");
    }
    if (args.write && args.flash && xz_allowed) {
        keys.emplace_back("FLASH_CFG", "decompress_write");
    }
    return keys;
}

}  // namespace

RunResult BaseEflashLoader::run_step1_load_config() {
    try {
        RunResult r = step1_read_settings();
        if (!r.is_continue()) {
            return r;
        }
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

bool BaseEflashLoader::step1_read_loader_cfg() {
    fs::path dir = ku::chip_path() / chip_name / "eflash_loader";
    fs::path ini = dir / "eflash_loader_cfg.ini";
    fs::path conf = dir / "eflash_loader_cfg.conf";
    std::error_code ec;
    if (!fs::exists(ini, ec) && fs::exists(conf, ec)) {
        fs::copy_file(conf, ini, ec);
    }
    if (!fs::exists(ini, ec)) {
        ku::printf("Config file is not found");
        print_error_code(ToolCode::ConfigFileNotFound);
        return false;
    }
    config_file = ini.string();
    cfg = std::make_unique<KVConfigParser>();
    try {
        cfg->read(ini);
    } catch (const KorvError& e) {
        ku::printf("Error: The config file ", config_file, " can not be read: ", e.what());
        print_error_code(ToolCode::ConfigFileNotFound);
        return false;
    }
    return true;
}

RunResult BaseEflashLoader::step1_read_settings() {
    ku::local_log_enable(true);
    ku::printf("========= eflash loader cmd args =========");
    interface = lower(config.param.interface_type);
    chip_name = config.param.chip_name;
    chip_detect = config.param.chip_detect;
    if (!step1_read_loader_cfg()) {
        return RunResult::fail();
    }
    for (const auto& [section, key] :
         required_keys(interface, config, args, _traits.decompress_write_allowed)) {
        cfg_required(section, key);
    }
    std::string port = config.param.comport_uart.value_or("");
    if (interface == "openocd") {
        device = cfg->get("LOAD_CFG", "openocd_config");
        _probe_sn = port;
    } else if (interface == "cklink") {
        device = cfg->get("LOAD_CFG", "cklink_vidpid");
        _probe_sn = cfg->get("LOAD_CFG", "cklink_type") + " " + port;
    } else {
        device = port;
        cfg->set("LOAD_CFG", "device", device);
    }
    step1_keys();
    args.build = config.param.build;
    std::int64_t load_speed = 0;
    if (interface == "uart") {
        load_speed = parse_int(config.param.speed_uart).value_or(0);
        if (load_speed == 0) {
            load_speed = parse_int(cfg->get("LOAD_CFG", "speed_uart_load")).value_or(0);
        }
    } else {
        load_speed = parse_int(config.param.speed_jlink).value_or(0);
        if (load_speed == 0) {
            load_speed = parse_int(cfg->get("LOAD_CFG", "speed_jlink")).value_or(0);
        }
    }
    speed = static_cast<std::uint32_t>(load_speed);
    cfg->set("LOAD_CFG", "interface", interface);
    cfg->set("LOAD_CFG", "speed_uart_load", std::to_string(load_speed));
    cfg_save();
    ku::printf("The chip type is ", chip_type);
    start = args.start;
    end = args.end;
    img_file = args.file;
    verify = cfg_value("LOAD_CFG", "verify").value_or("0") == "1" ? 1 : 0;
    erase = static_cast<int>(parse_int(config.param.erase).value_or(1));
    fast_link = config.param.fast_link || cfg_value("LOAD_CFG", "fast_link") == "true";
    skip_unchanged = config.param.skip_unchanged;
    if (skip_unchanged && erase == 2) {
        ku::printf(
            "Error: Skipping unchanged sectors needs the sectors kept, but a whole chip "
            "erase is requested; leave out --skip-unchanged or the chip erase");
        print_error_code(ToolCode::FlashChiperaseConflictWithSkipMode);
        return RunResult::fail();
    }
    // The key holds whole seconds and is logged as written.
    std::int64_t timeout_s = 2;
    if (auto t = cfg_value("LOAD_CFG", "host_rx_timeout")) {
        timeout_s = parse_int(*t).value_or(2);
    }
    _default_timeout = static_cast<double>(timeout_s);
    ku::printf("The default timeout is ", timeout_s, "s");
    isp_mode_sign = parse_int(config.param.boot2_isp_mode).value_or(0) == 1;
    if (!step1_skip_ranges()) {
        return RunResult::fail();
    }
    if (auto v = cfg_value("LOAD_CFG", "local_log")) {
        ku::local_log_enable(*v == "true");
        ku::printf("Enable local log ", *v);
        input_macaddr = *v == "true" ? args.mac.value_or("") : "";
    }
    step1_timing_settings();
    step1_loader_path();
    load_function = 1;
    if (auto v = cfg_value("LOAD_CFG", "isp_shakehand_timeout")) {
        _isp_shakehand_timeout = static_cast<double>(parse_int(*v).value_or(0));
    }
    return RunResult::next();
}

void BaseEflashLoader::step1_timing_settings() {
    auto int_key = [&](const char* key, auto& field) {
        if (auto v = cfg_value("LOAD_CFG", key)) {
            auto n = parse_int(*v);
            if (!n) {
                throw KorvError(std::string("Error: The value of ") + key + " is not a number");
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        }
    };
    if (interface == "cklink") {
        _korv_com_tx_size = 14344;
    } else {
        int_key("tx_size", _korv_com_tx_size);
    }
    int_key("erase_time_out", _erase_time_out);
    int_key("shake_hand_retry", shake_hand_retry);
    int_key("checksum_err_retry", _checksum_err_retry_limit);
    if (auto v = cfg_value("LOAD_CFG", "cpu_reset_after_load")) {
        cpu_reset = *v == "true";
    }
    if (cfg_value("LOAD_CFG", "retry_delay_after_cpu_reset")) {
        int_key("retry_delay_after_cpu_reset", retry_delay_after_cpu_reset);
        ku::printf("Retry delay is ", retry_delay_after_cpu_reset);
    }
    ku::printf("The cpu reset flag is ", cpu_reset);
}

void BaseEflashLoader::step1_keys() {
    const auto& cb = config.check_box;
    if (cb.encrypt) {
        encrypt_key = config.param.aes_key;
        encrypt_iv = config.param.aes_iv;
        encrypt = 1;
    }
    if (cb.sign) {
        public_key = config.input_path.publickey;
        private_key = config.input_path.privatekey;
        public_key_str = config.param.publickey;
        private_key_str = config.param.privatekey;
        sign = 1;
    }
}

bool BaseEflashLoader::step1_skip_ranges() {
    std::string text = config.param.skip_mode;
    std::erase(text, ' ');
    if (text.empty()) {
        return true;
    }
    if (text.back() == ';') {
        text.pop_back();
    }
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t semi = text.find(';', pos);
        std::string part =
            text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        std::size_t comma = part.find(',');
        auto addr = loader::parse_num(part.substr(0, comma));
        auto len =
            comma == std::string::npos ? std::nullopt : loader::parse_num(part.substr(comma + 1));
        if (!addr || !len) {
            ku::printf("Error: The skip mode ", config.param.skip_mode, " is not valid");
            print_error_code(ToolCode::OptionSetUnsupported);
            return false;
        }
        _skip_addr.push_back(*addr);
        _skip_len.push_back(*len);
        if (semi == std::string::npos) {
            break;
        }
        pos = semi + 1;
    }
    if ((_skip_addr.size() > 1 || _skip_len[0] > 0) && erase == 2) {
        ku::printf("Error: The skip mode can not set flash chiperase");
        print_error_code(ToolCode::FlashChiperaseConflictWithSkipMode);
        return false;
    }
    return true;
}

void BaseEflashLoader::step1_loader_path() {
    std::string path;
    if (!config.param.chip_xtal.empty()) {
        std::string xtal = lower(config.param.chip_xtal);
        std::replace(xtal.begin(), xtal.end(), '.', 'p');
        path = "chips/" + chip_name + "/eflash_loader/eflash_loader_" + xtal + ".bin";
    }
    if (args.loadfile && path.empty()) {
        eflash_loader_file = *args.loadfile;
    } else {
        eflash_loader_file = ku::resolve_app_path(path).lexically_normal().string();
    }
}

void BaseEflashLoader::step1_write_back() {
    const auto& p = config.param;
    if (!p.erase.empty()) {
        cfg->set("LOAD_CFG", "erase", std::to_string(erase));
    }
    if (!p.skip_mode.empty()) {
        cfg->set("LOAD_CFG", "skip_mode", p.skip_mode);
    }
    if (!p.boot2_isp_mode.empty()) {
        cfg->set("LOAD_CFG", "boot2_isp_mode", p.boot2_isp_mode);
    }
    std::string files, addrs;
    for (std::size_t i = 0; i < flash_file_list.size(); ++i) {
        std::string sep = i == 0 ? "" : " ";
        files += sep + "chips/" + chip_name + "/img_create/" +
                 fs::path(flash_file_list[i]).filename().string();
        addrs += sep + address_list[i];
    }
    cfg->set("FLASH_CFG", "file", files);
    cfg->set("FLASH_CFG", "address", addrs);
    cfg_save();
    step1_strip_quotes();
}

void BaseEflashLoader::step1_strip_quotes() {
    Bytes text = loader::read_file(config_file);
    std::erase(text, static_cast<std::uint8_t>('"'));
    loader::write_file(config_file, text);
    cfg->read(config_file);
}
