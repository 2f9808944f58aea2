// Step 4: the flash access words from the loader configuration, the flash parameters, the JEDEC
// ID and size, and the per-file boot header check against the flash.
#include <filesystem>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/korv_flash_select.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

// Packs four configuration values into one word, a byte each: pin in bits 0-7, clock_cfg in 8-15,
// io_mode in 16-23, clock_delay in 24-31. With pin 0xFF, clock_cfg 1, io_mode 1 and clock_delay 0
// the result is 0x101FF.
std::uint32_t BaseEflashLoader::flash_set_from_cfg(const std::string& section,
                                                   const std::string& prefix, bool flash1) {
    // A missing or empty key counts as 0, but text that does not parse throws, so a mistyped value
    // stops the run instead of silently becoming 0.
    auto num = [&](const std::string& key) -> std::int64_t {
        auto v = cfg_value(section, prefix + key);
        if (!v || v->empty()) {
            return 0;
        }
        auto n = loader::parse_num(*v);
        if (!n) {
            throw KorvError("Error: The value " + *v + " of " + prefix + key + " is not a number");
        }
        return *n;
    };
    std::int64_t pin = 0;
    auto pin_text = cfg_value(section, prefix + "pin");
    // Only the first flash falls back to get_flash_pin(); for a second flash a missing pin goes
    // through num() and becomes 0.
    if (flash1 && (!pin_text || pin_text->empty())) {
        pin = get_flash_pin();
    } else {
        pin = num("pin");
        // For the first flash 128 is a marker, not a pin setting: the real value is taken from the
        // boot information. A second flash keeps 128 as it stands.
        if (flash1 && pin == 128) {
            pin = get_flash_pin_from_bootinfo(_chip.chip_type, _chip.bootinfo.value_or(""));
            ku::printf(loader::format("Get flash pin cfg from bootinfo: 0x%02X",
                                      static_cast<unsigned>(pin)));
        }
    }
    // The masks keep an oversized value out of its neighbour's byte: 0x1FF is packed as 0xFF.
    return static_cast<std::uint32_t>((pin & 0xFF) | ((num("clock_cfg") & 0xFF) << 8) |
                                      ((num("io_mode") & 0xFF) << 16) |
                                      ((num("clock_delay") & 0xFF) << 24));
}

// Returns next() when there is nothing to do in the flash. The decompress-write setting is settled
// before the second early return, so it also takes effect in runs that skip identification.
RunResult BaseEflashLoader::run_step4_set_flash_para() {
    if (!_request.flash && !_request.flash_otp) {
        return RunResult::next();
    }
    // A missing key leaves the setting as it was; any text other than exactly "true" turns it off.
    if (auto v = cfg_value("FLASH_CFG", "decompress_write")) {
        _settings.decompress_write = *v == "true";
    }
    set_decompress_write();
    if (_flash_file_list.empty() && !_request.read && !_request.erase) {
        return RunResult::next();
    }
    PhaseScope phase(_session.events(), run_events::Phase::flash_identify);
    RunResult r = step4_identify();
    phase.end(r.result);
    return r;
}

// The order matters: the access word goes out before the JEDEC ID is read, the ID selects
// parameters and size, and the size is stored before the OTP step and the whole-image check. The
// first failure ends the step.
RunResult BaseEflashLoader::step4_identify() {
    ku::printf("========= flash set param =========");
    _flash_set = flash_set_from_cfg("FLASH_CFG", "flash_", true);
    // The word 0x101FF is not sent, except with load_function 2, which sends it whatever its
    // value.
    if (_flash_set != 0x101FF || _settings.load_function == 2) {
        ku::printf(loader::format("Set flash cfg to %X", _flash_set));
        if (!_flash.flash_set_para_main_process(_flash_set, {})) {
            return RunResult::fail();
        }
        _session.handshake_done();
    }
    // Missing or empty OTP parameters are skipped without an error; only a failed transfer ends
    // the step.
    auto otp_para = cfg_value("FLASH_CFG", "flash_otp_para");
    if (_request.flash_otp && otp_para && !otp_para->empty() &&
        !_otp.flash_otp_set_para_main_process(*otp_para)) {
        return RunResult::fail();
    }
    if (!_flash.read_jedec_id(_read_flash_id, _id_valid_flag)) {
        return RunResult::fail();
    }
    // An all-zero ID counts as a failure even though the read succeeded, and it must be caught
    // before the ID is used to look up anything.
    if (_read_flash_id == "000000") {
        ku::printf("Error: The flash id is 000000");
        return RunResult::fail();
    }
    if (auto para = cfg_value("FLASH_CFG", "flash_para"); para && !para->empty()) {
        _flash.flash_para_update(*para, _read_flash_id);
    }
    // A negative size signals failure and must not reach set_flash_size().
    std::int64_t size = _flash.flash_get_size(_read_flash_id);
    if (size < 0) {
        return RunResult::fail();
    }
    _flash.set_flash_size(size);
    // Padded to eight hex digits: 1048576 bytes are reported as 0x00100000.
    const std::string size_text =
        loader::format("0x%08llX", static_cast<unsigned long long>(_flash.flash_size()));
    ku::printf("The flash size is ", size_text);
    _session.events().fact(run_events::Fact::flash_size, size_text);
    if (_request.flash_otp) {
        bool ok = _otp.flash_otp_step4_after_size(otp_target());
        // Checked before the result, so the lock request is dropped even when the OTP step failed.
        if (_otp.lock_disabled()) {
            _request.lock = false;
        }
        if (!ok) {
            return RunResult::fail();
        }
    }
    RunResult extra = run_flash_extra();
    return extra.is_continue() ? step4_whole_image() : extra;
}

// Checks every file against the memory size before anything is written, so one file that does not
// fit keeps the whole image from being written.
RunResult BaseEflashLoader::step4_whole_image() {
    if (!image_waits_for_flash_size()) {
        return RunResult::next();
    }
    std::int64_t size = _flash.flash_size() + (_flash2_en ? _flash.flash2_size() : 0);
    const char* memory = "flash";
    // For OTP the flash sizes do not count: the limit is the indexed area when an index is
    // requested, else the whole OTP size.
    if (_request.flash_otp) {
        size = _request.otp_index ? _otp.index_size() : _otp.flash_otp_size();
        memory = "flash otp";
    }
    bool fit = true;
    for (std::size_t i = 0; i < _flash_file_list.size(); ++i) {
        const std::string& file = _flash_file_list[i];
        // The call stands left of && so that it runs for each file, even after one has failed. An
        // address that does not parse counts as 0, and file_size() throws when the file cannot be
        // found.
        fit = loader::fits_memory(
                  file, loader::parse_hex(_address_list[i]).value_or(0),
                  static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(file))), size,
                  memory) &&
              fit;
    }
    if (!fit) {
        return RunResult::fail();
    }
    write_flash_img(_address_list, _flash_file_list);
    return RunResult::next();
}

// Compares the image's boot header with the parameters for this flash ID, then sends the parameter
// file. A first mismatch gets one more attempt, after the ID has been saved to the configuration.
bool BaseEflashLoader::flash_cfg_option(const std::string& jedec_id, const std::string& para_file,
                                        std::uint32_t word, const std::string& valid_flag,
                                        const std::string& image_file) {
    using korv_flash_select::check_flash_bootheader_config;
    if (!check_flash_bootheader_config(_chip.chip_type, jedec_id, image_file, para_file)) {
        ku::printf("The flashcfg does not match");
        if (!_flash.get_flash_conf(jedec_id).first) {
            loader::print_error_code(ToolCode::FlashMatchTypeFail);
            return false;
        }
        // Saved before the second comparison, so the ID stays in the configuration even if that
        // comparison fails too.
        _cfg->set("FLASH_CFG", "flash_id", jedec_id);
        cfg_save();
        if (!check_flash_bootheader_config(_chip.chip_type, jedec_id, image_file, para_file)) {
            ku::printf("The flashcfg does not match again");
            loader::print_error_code(ToolCode::FlashCfgNotFitWithBootheader);
            return false;
        }
    }
    // With no parameter file, or with the flag "80", nothing is sent and the check still succeeds.
    if (!para_file.empty() && valid_flag != "80") {
        fs::path full = ku::resolve_app_path(para_file).lexically_normal();
        ku::printf("The flash para file is ", full.string());
        std::error_code ec;
        // The error_code overload does not throw; a path that cannot be examined is handled like a
        // missing file.
        if (!fs::exists(full, ec)) {
            ku::printf("Error: The flash ", jedec_id,
                       " has no flash configuration, so there are no flash parameters for it in ",
                       full.string());
            loader::print_error_code(ToolCode::FlashMatchTypeFail);
            return false;
        }
        if (!_flash.flash_set_para_main_process(word, loader::read_file(full))) {
            return false;
        }
        _session.handshake_done();
    }
    return true;
}

OtpTarget BaseEflashLoader::otp_target() const {
    return {_request.otp_index, _request.start, _request.end, _request.read};
}
