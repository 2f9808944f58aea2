// Step 1, last part: the chip link for the run's interface, and the load function.
#include "core/korv_error.h"
#include "core/korv_error_codes.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "link/device_identity.h"
#include "link/posix_serial_port.h"
#include "link/probe_links.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"
#include "rom/korv_img_loader.h"

namespace ku = korv_utils;
using loader::parse_int;

// Held from as soon as the device is known to the end of the run: a refused run touches neither
// the chip nor the files a run makes (the production pack).
bool BaseEflashLoader::step1_hold_device() {
    // When the settings yield no identity there is nothing to lock and the run goes on. Otherwise
    // the lock lives in the _device_lock member, so it outlasts this call.
    if (const auto id =
            device_identity(_settings.interface, _settings.device, _settings.probe_sn)) {
        try {
            _device_lock.emplace(id->key, id->shown);
        } catch (const KorvError& e) {
            // The cause, not the error code store's "BURN RETRY FAIL", is what the front hands
            // back: a desktop page shows the holder, as the console does.
            ku::set_failure_cause(e.what());
            return false;
        }
    }
    return true;
}

// Creates the link first, because the password can be set only on a link the session already has.
// The ISP settings are completed before they are handed to the session at the end.
RunResult BaseEflashLoader::step1_create_link() {
    // Everything but UART goes to the probe path, an unknown interface included, which is refused
    // there.
    bool ok =
        _request.interface_kind == InterfaceKind::Uart ? create_uart_link() : create_probe_link();
    if (!ok) {
        return RunResult::fail();
    }
    // An empty password in the file means none: the chip would refuse an empty password frame.
    if (auto pw = cfg_value("LOAD_CFG", "password"); pw && !pw->empty()) {
        _settings.password = *pw;
        _session.link().set_password(*pw);
    }
    // Without the key the 1 from step1_read_settings stays, and text that is not a number also
    // gives 1.
    if (auto lf = cfg_value("LOAD_CFG", "load_function")) {
        _settings.load_function = static_cast<int>(parse_int(*lf).value_or(1));
    }
    if (_settings.isp_mode_sign) {
        // Zero stands for a timeout that was not set or not readable. It has to be replaced before
        // get_isp_sh_time() is asked below.
        if (_settings.isp_shakehand_timeout == 0) {
            _settings.isp_shakehand_timeout = 5;
        }
        set_load_function();
    }
    _session.set_handshake_isp(_settings.isp_mode_sign, get_isp_sh_time());
    return RunResult::next();
}

// A snapshot of the settings, filled by position. Both create functions must have settled speed
// and boot_speed before they call it.
LinkTarget BaseEflashLoader::link_target() const {
    return {_settings.device,     _settings.probe_sn, _settings.speed,
            _settings.boot_speed, _chip.chip_type,    _settings.chip_name};
}

// Reads the serial settings, builds the loader parameters from them and attaches the link. The
// parameters are copies, so a setting changed after its line here does not reach them.
bool BaseEflashLoader::create_uart_link() {
    if (_settings.speed == 0) {
        _settings.speed = static_cast<std::uint32_t>(
            parse_int(_cfg->get("LOAD_CFG", "speed_uart_load")).value_or(0));
    }
    ku::printf("The com speed is ", _settings.speed);
    _session.events().fact(run_events::Fact::line_speed, std::to_string(_settings.speed));
    _settings.boot_speed =
        static_cast<std::uint32_t>(parse_int(_cfg->get("LOAD_CFG", "speed_uart_boot")).value_or(0));
    set_boot_speed();
    auto int_key = [&](const char* key, int& field) {
        if (auto v = cfg_value("LOAD_CFG", key)) {
            // Unlike the lambda in step1_timing_settings, a value that is not a number keeps the
            // default instead of ending the step.
            field = static_cast<int>(parse_int(*v).value_or(field));
        }
    };
    int_key("reset_hold_time", _settings.reset_hold_time);
    int_key("shake_hand_delay", _settings.shake_hand_delay);
    int_key("cutoff_time", _settings.cutoff_time);
    if (auto v = cfg_value("LOAD_CFG", "do_reset")) {
        _settings.do_reset = *v == "true";
    }
    if (auto v = cfg_value("LOAD_CFG", "reset_revert")) {
        _settings.reset_revert = *v == "true";
    }
    ku::printf("========= interface is ", _settings.interface, " =========");
    _session.events().fact(run_events::Fact::interface, _settings.interface);
    _session.events().fact(run_events::Fact::port, _settings.device);
    // The environment can supply its own port, for instance one without hardware; otherwise the
    // POSIX port is used.
    auto port =
        _env.make_serial_port ? _env.make_serial_port() : std::make_unique<PosixSerialPort>();
    ImgLoaderParams p;
    p.device = _settings.device;
    p.speed = _settings.speed;
    p.boot_speed = _settings.boot_speed;
    p.interface = _settings.interface;
    p.chip_type = _chip.chip_type;
    p.chip_name = _settings.chip_name;
    p.img_path = _settings.eflash_loader_file;
    // The callback is copied but the events are held by reference, so the session's events must
    // outlive the link that keeps this function.
    p.progress = [cb = _callback, &events = _session.events()](
                     std::uint64_t cur, std::uint64_t total, const std::string& tag) {
        events.loader_started();
        if (cb) {
            cb(static_cast<std::int64_t>(cur), static_cast<std::int64_t>(total), tag, "");
        }
    };
    // Taken after the reset and delay keys were read above, so that the handshake carries the
    // file's values.
    p.handshake = _settings.boot_handshake();
    p.handshake.boot_load = false;
    p.aes_key = _settings.encrypt_key;
    p.aes_iv = _settings.encrypt_iv;
    p.public_key_file = _settings.public_key;
    p.private_key_file = _settings.private_key;
    // The file's ISP speed is read for ISP runs only; other runs pass on the default of the
    // setting.
    if (_settings.isp_mode_sign) {
        if (auto v = cfg_value("LOAD_CFG", "isp_mode_speed")) {
            _settings.isp_mode_speed = static_cast<std::uint32_t>(parse_int(*v).value_or(0));
        }
    }
    _session.attach(make_uart_loader_link(std::move(port), p, *_clock, _settings.isp_mode_speed),
                    link_target());
    return true;
}

// Covers the debug probes. A KorvError from the probe settings gets its error code here and is
// thrown on, while an unknown interface or a factory that returns no link simply gives false.
bool BaseEflashLoader::create_probe_link() {
    if (!_request.interface_kind) {
        ku::printf(_settings.interface, " is not supported");
        return false;
    }
    ku::printf("========= interface is ", interface_title(*_request.interface_kind), " =========");
    _session.events().fact(run_events::Fact::interface, _settings.interface);
    ProbeLinkSettings settings;
    try {
        settings = probe_link_settings(*_cfg, _settings.interface);
    } catch (const KorvError&) {
        loader::print_error_code(ToolCode::ConfigFileNotFound);
        throw;  // step 1 logs the message
    }
    auto link = _env.make_probe_link ? _env.make_probe_link(_settings.interface)
                                     : make_probe_link(_settings.interface, *_clock, settings);
    if (!link) {
        ku::printf(_settings.interface, " is not supported");
        return false;
    }
    // A speed already known is used and reported in kHz steps as "k"; a zero falls back to the
    // file's speed_jlink, or to 0 if that is not a number.
    if (_settings.speed != 0) {
        ku::printf("The com speed is ", _settings.speed, "k");
        _session.events().fact(run_events::Fact::line_speed, std::to_string(_settings.speed));
    } else {
        _settings.speed =
            static_cast<std::uint32_t>(parse_int(_cfg->get("LOAD_CFG", "speed_jlink")).value_or(0));
    }
    // A probe has one speed for both phases. It is set before link_target() copies the settings.
    _settings.boot_speed = _settings.speed;
    _session.attach(make_probe_loader_link(std::move(link)), link_target());
    return true;
}
