// BaseEflashLoader: construction, the step loop, error reporting, the members the operation front
// calls after a run, shared helpers and the base behaviour of every hook.
#include "loader/base_eflash_loader.h"

#include "chipsupport/chip_facts.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

// Settles the clock before the session is built on it, falling back to the system clock when the
// environment brings none. The flash, efuse and OTP parts are all handed the one session, so they
// talk over the same link.
BaseEflashLoader::BaseEflashLoader(std::string chip_type, std::string chip_ver,
                                   LoaderRequest request, ProgressCallback callback,
                                   const chipsupport::ChipSupportModule& traits, LoaderEnv env)
    : _chip{std::move(chip_type), std::move(chip_ver), std::nullopt},
      _request(std::move(request)),
      _callback(std::move(callback)),
      _traits(traits),
      _env(std::move(env)),
      _clock(_env.clock ? _env.clock : &SystemClock::instance()),
      _session(*_clock),
      _flash(_session, _settings, *this),
      _efuse(_session, _chip, *this),
      _otp(_session, _settings, _flash) {
    // Read from _chip because the parameter has been moved from. The flash and OTP parts are given
    // the settings and not _chip.
    _settings.chip_type = _chip.chip_type;
    _session.events().attach(_env.observer);
}

BaseEflashLoader::~BaseEflashLoader() = default;

// Runs the steps strictly in table order. The first result that is not "continue" ends the run and
// is returned as it is, so a failed or finished step keeps all later ones from running.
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
    // Locking comes last, after the writes and the read step, and is reached only when every step
    // before it continued. Its result is the result of the run.
    return run_step9_lock();
}

void BaseEflashLoader::close_serial() {
    _session.close();
}

// Forgets what was learned about the connected chip; the chip type, the settings and the session
// stay.
void BaseEflashLoader::clear_object_status() {
    _chip.bootinfo.reset();
    _macaddr_check.clear();
}

void BaseEflashLoader::reset_cpu_base() {
    // Without an open session there is no link to send the reset over, so the call does nothing
    // and no phase is reported.
    if (_session.is_open()) {
        PhaseScope phase(_session.events(), run_events::Phase::reset);
        _session.loader_link().reset_cpu();
        // Reached only if reset_cpu() did not throw, so the phase is not marked successful for a
        // failed reset.
        phase.end(true);
    }
}

// ---- Hooks: base behaviour ---------------------------------------------------------------

RunResult BaseEflashLoader::run_flash_extra() {
    return RunResult::next();
}

void BaseEflashLoader::run_reset_cpu() {
    // The request alone is enough; otherwise the chip must ask for it in its traits and the run
    // must be in ISP mode.
    if (_request.reset || (_traits.reset_in_isp_mode && _settings.isp_mode_sign)) {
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

// 0 stands for a chip whose traits do not use the ISP handshake time-out, whatever the settings
// say.
double BaseEflashLoader::get_isp_sh_time() {
    return _traits.isp_handshake_timeout ? _settings.isp_shakehand_timeout : 0;
}

void BaseEflashLoader::get_new_bh_data(const std::string&, const std::string&) {}

std::string BaseEflashLoader::get_chip_id(const std::string& info) {
    // A short answer gives a short ID, not an exception out of the boot information step.
    return chipsupport::chip_id_hex(info, _traits);
}

// Ignores the boot information and gives a fixed value, unlike get_flash_pin(), which takes the
// chip's default from the traits.
int BaseEflashLoader::get_flash_pin_from_bootinfo(const std::string&, const std::string&) {
    return 128;
}

// Reports success without talking to the chip.
bool BaseEflashLoader::set_clear_boot_status(bool) {
    return true;
}

// Replaces the boot speed only when both conditions hold; otherwise the configured value stays.
void BaseEflashLoader::set_boot_speed() {
    if (_traits.isp_boot_speed_is_load_speed && _settings.isp_mode_sign) {
        _settings.boot_speed = _settings.speed;
    }
}

void BaseEflashLoader::set_load_function() {
    _settings.load_function = _traits.isp_load_function;
}

// Can only switch the setting off: a chip that allows decompression keeps what was configured.
void BaseEflashLoader::set_decompress_write() {
    if (!_traits.decompress_write_allowed) {
        _settings.decompress_write = false;
    }
}

// The setting is in milliseconds and the link takes seconds. Dividing as double keeps fractions:
// 1500 becomes 1.5, not 1.
void BaseEflashLoader::set_temp_timeout() {
    _session.link().set_timeout(_traits.erase_wait_uses_erase_timeout
                                    ? static_cast<double>(_settings.erase_time_out) / 1000.0
                                    : _session.default_timeout());
}

void BaseEflashLoader::set_command_timeout() {}

std::int64_t BaseEflashLoader::loader_cmd_timeout_ms() {
    return _traits.loader_cmd_timeout_ms;
}

// ---- Shared helpers -----------------------------------------------------------------------

std::optional<std::string> BaseEflashLoader::cfg_value(const std::string& section,
                                                       const std::string& key) {
    // With no config loaded every key reads as absent, so callers need no check of their own.
    if (!_cfg || !_cfg->has_option(section, key)) {
        return std::nullopt;
    }
    return _cfg->get(section, key);
}

// For keys a run cannot do without. The message is logged and the tool code recorded before the
// throw. A key that is present with an empty value is accepted.
std::string BaseEflashLoader::cfg_required(const std::string& section, const std::string& key) {
    auto value = cfg_value(section, key);
    if (!value) {
        std::string msg = "Error: The key " + key + " of section " + section +
                          " is missing in the loader config file " + _config_file;
        ku::printf(msg);
        loader::print_error_code(ToolCode::ConfigFileNotFound);
        throw KorvError(msg);
    }
    return *value;
}

void BaseEflashLoader::cfg_save() {
    // When the run is not recorded, the config file on disk stays as it was. Otherwise _cfg must
    // already be loaded, as it is used below without a check.
    if (!records_run()) {
        return;
    }
    _cfg->write();
}

void BaseEflashLoader::progress(std::int64_t current, std::int64_t total, const std::string& tag,
                                const std::string& colour) const {
    // The callback is optional; without one progress is dropped silently.
    if (_callback) {
        _callback(current, total, tag, colour);
    }
}
