// Step 1, last part: the chip link for the run's interface, and the load function.
#include "core/korv_error.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "link/posix_serial_port.h"
#include "link/probe_links.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"
#include "rom/korv_img_loader.h"

namespace ku = korv_utils;
using loader::parse_int;

RunResult BaseEflashLoader::step1_create_link() {
    bool ok = interface == "uart" ? create_uart_link() : create_probe_link();
    if (!ok) {
        return RunResult::fail();
    }
    // An empty password in the file means none: the chip would refuse an empty password frame.
    if (auto pw = cfg_value("LOAD_CFG", "password"); pw && !pw->empty()) {
        password = *pw;
        korv_serial_object->set_password(*pw);
    }
    if (auto lf = cfg_value("LOAD_CFG", "load_function")) {
        load_function = static_cast<int>(parse_int(*lf).value_or(1));
    }
    if (isp_mode_sign) {
        if (_isp_shakehand_timeout == 0) {
            _isp_shakehand_timeout = 5;
        }
        set_load_function();
    }
    return RunResult::next();
}

bool BaseEflashLoader::create_uart_link() {
    if (speed == 0) {
        speed = static_cast<std::uint32_t>(
            parse_int(cfg->get("LOAD_CFG", "speed_uart_load")).value_or(0));
    }
    ku::printf("The com speed is ", speed);
    boot_speed =
        static_cast<std::uint32_t>(parse_int(cfg->get("LOAD_CFG", "speed_uart_boot")).value_or(0));
    set_boot_speed();
    _switched_speed.reset();
    auto int_key = [&](const char* key, int& field) {
        if (auto v = cfg_value("LOAD_CFG", key)) {
            field = static_cast<int>(parse_int(*v).value_or(field));
        }
    };
    int_key("reset_hold_time", reset_hold_time);
    int_key("shake_hand_delay", shake_hand_delay);
    int_key("cutoff_time", cutoff_time);
    if (auto v = cfg_value("LOAD_CFG", "do_reset")) {
        do_reset = *v == "true";
    }
    if (auto v = cfg_value("LOAD_CFG", "reset_revert")) {
        reset_revert = *v == "true";
    }
    ku::printf("========= interface is ", interface, " =========");
    _serial_port =
        _env.make_serial_port ? _env.make_serial_port() : std::make_unique<PosixSerialPort>();
    ImgLoaderParams p;
    p.device = device;
    p.speed = speed;
    p.boot_speed = boot_speed;
    p.interface = interface;
    p.chip_type = chip_type;
    p.chip_name = chip_name;
    p.img_path = eflash_loader_file;
    if (callback) {
        p.progress = [cb = callback](std::uint64_t cur, std::uint64_t total,
                                     const std::string& tag) {
            cb(static_cast<std::int64_t>(cur), static_cast<std::int64_t>(total), tag, "");
        };
    }
    p.handshake = {do_reset,    reset_hold_time,  shake_hand_delay, reset_revert,
                   cutoff_time, shake_hand_retry, isp_mode_sign,    _isp_shakehand_timeout,
                   false};
    p.aes_key = encrypt_key;
    p.aes_iv = encrypt_iv;
    p.public_key_file = public_key;
    p.private_key_file = private_key;
    _korv_com_img_loader = std::make_unique<KorvImgLoader>(p, *_serial_port, *_clock);
    _uart = _korv_com_img_loader->serial_link();
    korv_serial_object = _uart;
    if (isp_mode_sign) {
        if (auto v = cfg_value("LOAD_CFG", "isp_mode_speed")) {
            isp_mode_speed = static_cast<std::uint32_t>(parse_int(*v).value_or(0));
            _korv_com_img_loader->set_isp_baudrate(*isp_mode_speed);
        }
    }
    return korv_serial_object != nullptr;
}

bool BaseEflashLoader::create_probe_link() {
    static const std::pair<const char*, const char*> names[] = {
        {"jlink", "JLink"}, {"openocd", "Openocd"}, {"cklink", "CKLink"}};
    const char* shown = nullptr;
    for (const auto& [key, text] : names) {
        if (interface == key) {
            shown = text;
        }
    }
    if (shown == nullptr) {
        ku::printf(interface, " is not supported");
        return false;
    }
    ku::printf("========= interface is ", shown, " =========");
    ProbeLinkSettings settings;
    try {
        settings = probe_link_settings(*cfg, interface);
    } catch (const KorvError&) {
        print_error_code(ToolCode::ConfigFileNotFound);
        throw;  // step 1 logs the message
    }
    _owned_link = _env.make_probe_link ? _env.make_probe_link(interface)
                                       : make_probe_link(interface, *_clock, settings);
    if (!_owned_link) {
        ku::printf(interface, " is not supported");
        return false;
    }
    korv_serial_object = _owned_link.get();
    if (speed != 0) {
        ku::printf("The com speed is ", speed, "k");
    } else {
        speed =
            static_cast<std::uint32_t>(parse_int(cfg->get("LOAD_CFG", "speed_jlink")).value_or(0));
    }
    boot_speed = speed;
    return true;
}
