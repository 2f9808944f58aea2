// BaseEflashLoader: construction, the step loop, error reporting, the members the operation front
// calls after a run, shared helpers and the base behaviour of every hook.
#include "loader/base_eflash_loader.h"

#include <cmath>

#include "chipsupport/chip_facts.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "link/kr_serial_uart.h"
#include "link/probe_link.h"
#include "link/serial_port.h"
#include "loader/xz_prefetch.h"
#include "rom/korv_img_loader.h"

namespace ku = korv_utils;

BaseEflashLoader::BaseEflashLoader(std::string chip_type_, std::string chip_ver_, LoaderArgs args_,
                                   RunConfig& config_, ProgressCallback callback_,
                                   const chipsupport::ChipSupportModule& traits, LoaderEnv env)
    : chip_type(std::move(chip_type_)),
      chip_ver(std::move(chip_ver_)),
      args(std::move(args_)),
      config(config_),
      callback(std::move(callback_)),
      _traits(traits),
      _env(std::move(env)),
      _clock(_env.clock ? _env.clock : &SystemClock::instance()),
      _xz(std::make_unique<XzPrefetch>()) {}

BaseEflashLoader::~BaseEflashLoader() = default;

RunResult BaseEflashLoader::run_step() {
    using Step = RunResult (BaseEflashLoader::*)();
    static constexpr Step steps[] = {
        &BaseEflashLoader::run_step1_load_config,   &BaseEflashLoader::run_step2_handshake,
        &BaseEflashLoader::run_step3_read_mac_addr, &BaseEflashLoader::run_step4_set_flash_para,
        &BaseEflashLoader::run_step5_erase,         &BaseEflashLoader::run_step6_write_flash,
        &BaseEflashLoader::run_step7_write_efuse,   &BaseEflashLoader::run_step8_read,
    };
    for (Step step : steps) {
        RunResult r = (this->*step)();
        if (!r.is_continue()) {
            return r;
        }
    }
    return run_step9_lock();
}

void BaseEflashLoader::print_error_code(ToolCode code) {
    ku::set_error_code(code);
    ku::printf(ku::error_code_report(code));
}

void BaseEflashLoader::close_serial() {
    if (korv_serial_object == nullptr) {
        return;
    }
    try {
        korv_serial_object->close();
    } catch (const std::exception& e) {
        ku::printf("Error: ", e.what());
    }
}

void BaseEflashLoader::clear_object_status() {
    bootinfo.reset();
    _macaddr_check.clear();
}

void BaseEflashLoader::reset_cpu_base() {
    if (_uart != nullptr) {
        _uart->reset();
    } else if (korv_serial_object != nullptr && korv_serial_object->as_probe() != nullptr) {
        korv_serial_object->as_probe()->reset_cpu();
    }
}

// ---- Hooks: base behaviour ---------------------------------------------------------------

RunResult BaseEflashLoader::run_flash_extra() {
    return RunResult::next();
}

void BaseEflashLoader::run_reset_cpu() {
    if (config.reset || (_traits.reset_in_isp_mode && isp_mode_sign)) {
        reset_cpu();
    }
}

int BaseEflashLoader::get_flash_pin() {
    return _traits.default_flash_pin;
}

BaseEflashLoader::FlashSplit BaseEflashLoader::get_flash1_and_flash2(const std::string&,
                                                                     std::int64_t) {
    return {};
}

int BaseEflashLoader::get_mac_len() {
    return _traits.mac_len;
}

double BaseEflashLoader::get_isp_sh_time() {
    return _traits.isp_handshake_timeout ? _isp_shakehand_timeout : 0;
}

void BaseEflashLoader::get_new_bh_data(const std::string&, const std::string&) {}

std::string BaseEflashLoader::get_chip_id(const std::string& info) {
    // A short answer gives a short ID, not an exception out of the boot information step.
    return chipsupport::chip_id_hex(info, _traits);
}

int BaseEflashLoader::get_flash_pin_from_bootinfo(const std::string&, const std::string&) {
    return 128;
}

bool BaseEflashLoader::set_clear_boot_status(bool) {
    return true;
}

void BaseEflashLoader::set_boot_speed() {
    if (_traits.isp_boot_speed_is_load_speed && isp_mode_sign) {
        boot_speed = speed;
    }
}

void BaseEflashLoader::set_load_function() {
    load_function = _traits.isp_load_function;
}

void BaseEflashLoader::set_decompress_write() {
    if (!_traits.decompress_write_allowed) {
        decompress_write = false;
    }
}

void BaseEflashLoader::set_temp_timeout() {
    korv_serial_object->set_timeout(_traits.erase_wait_uses_erase_timeout
                                        ? static_cast<double>(_erase_time_out) / 1000.0
                                        : _default_timeout);
}

void BaseEflashLoader::set_command_timeout() {}

std::int64_t BaseEflashLoader::loader_cmd_timeout_ms() {
    return _traits.loader_cmd_timeout_ms;
}

// ---- Shared helpers -----------------------------------------------------------------------

std::optional<std::string> BaseEflashLoader::cfg_value(const std::string& section,
                                                       const std::string& key) {
    if (!cfg || !cfg->has_option(section, key)) {
        return std::nullopt;
    }
    return cfg->get(section, key);
}

std::string BaseEflashLoader::cfg_required(const std::string& section, const std::string& key) {
    auto value = cfg_value(section, key);
    if (!value) {
        std::string msg = "Error: The key " + key + " of section " + section +
                          " is missing in the loader config file " + config_file;
        ku::printf(msg);
        print_error_code(ToolCode::ConfigFileNotFound);
        throw KorvError(msg);
    }
    return *value;
}

void BaseEflashLoader::cfg_save() {
    cfg->write();
}

void BaseEflashLoader::restore_default_timeout() {
    if (korv_serial_object != nullptr) {
        korv_serial_object->set_timeout(_default_timeout);
    }
}

bool BaseEflashLoader::handshake_if(bool asked, const std::string& text) {
    if (!asked) {
        return true;
    }
    ku::printf(text);
    return _handshake();
}

double BaseEflashLoader::elapsed_ms(std::int64_t start_us) {
    double ms = static_cast<double>(_clock->now_us() - start_us) / 1000.0;
    return std::round(ms * 1000.0) / 1000.0;
}

void BaseEflashLoader::progress(std::int64_t current, std::int64_t total, const std::string& tag,
                                const std::string& colour) const {
    if (callback) {
        callback(current, total, tag, colour);
    }
}

std::filesystem::path BaseEflashLoader::app_file(const std::string& path) const {
    return ku::resolve_app_path(path);
}
