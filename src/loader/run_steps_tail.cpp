// Steps 7 to 9 of a run: the efuse write, the read step, the OTP lock and the reset.
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"
#include "loader/efuse_image.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

RunResult BaseEflashLoader::run_step7_write_efuse() {
    if (!_args.efuse || !_args.write) {
        return RunResult::next();
    }
    std::optional<std::string> efuse_file, mask_file;
    if (!_config.input_path.efuse.empty()) {
        efuse_file = _config.input_path.efuse;
        mask_file = efuse::efuse_mask_path(*efuse_file);
    }
    bool enabled = cfg_value("EFUSE_CFG", "burn_en").value_or("true") == "true";
    int level = cfg_value("EFUSE_CFG", "factory_mode").value_or("false") == "true" ? 1 : 0;
    bool secure = _traits.efuse_secure_channel;
    if (enabled && !_settings.isp_mode_sign) {
        ku::printf("Start to write efuse");
        PhaseScope phase(_session.events(), run_events::Phase::efuse);
        const auto& p = _config.param;
        if (!p.efuse_encrypted.empty() && !p.start.empty()) {
            bool ok = _efuse.efuse_load_encrypted_data(p.efuse_encrypted, p.start, secure);
            progress(1, 1, "APP_WR");
            _session.events().bytes(run_events::Phase::efuse, 1, 1);
            if (!phase.end(ok)) {
                ku::printf("Failed to write encrypted efuse data");
                return RunResult::fail();
            }
            return RunResult::next();
        }
        if (efuse_file && mask_file) {
            bool ok = _efuse.efuse_load_specified(efuse_file, mask_file, {}, {}, level, secure);
            progress(1, 1, "APP_WR");
            _session.events().bytes(run_events::Phase::efuse, 1, 1);
            if (!ok) {
                return RunResult::fail();
            }
        }
        phase.end(true);
    } else {
        ku::printf("Efuse load disalbed");
    }
    _session.handshake_done();
    return RunResult::next();
}

RunResult BaseEflashLoader::run_step8_read() {
    if (!_args.read) {
        return RunResult::next();
    }
    if (!_args.flash && !_args.efuse && !_args.flash_otp) {
        ku::printf("No target selected");
        return RunResult::fail();
    }
    bool ok = true;
    if (_args.flash) {
        PhaseScope phase(_session.events(), run_events::Phase::read);
        ok = phase.end(step8_read_flash());
    }
    if (ok && _args.flash_otp) {
        PhaseScope phase(_session.events(), run_events::Phase::read);
        ok = phase.end(step8_read_flash_otp());
    }
    if (ok && _args.efuse) {
        ku::printf("Start to read efuse");
        PhaseScope phase(_session.events(), run_events::Phase::efuse);
        std::int64_t s = loader::parse_hex(_start.value_or("")).value_or(0);
        std::int64_t e = loader::parse_hex(_end.value_or("")).value_or(0);
        if (e >= efuse::kEfuseSize) {
            ku::printf(
                loader::format("Error: The efuse read end addr 0x%llX exceeds efuse size 0x%llX",
                               static_cast<unsigned long long>(e),
                               static_cast<unsigned long long>(efuse::kEfuseSize)));
            return RunResult::fail();
        }
        // The read step asks for plain efuse data on every chip; only writes need the channel.
        ok = phase.end(
            _efuse
                .efuse_read_main_process(s, e - s + 1, _session.need_handshake(), _img_file, false)
                .first);
    }
    return ok ? RunResult::next() : RunResult::fail();
}

bool BaseEflashLoader::step8_read_flash() {
    ku::printf("Start to read flash");
    if (!_start || !_end) {
        return _flash.flash_read_jedec_id_process().first;
    }
    auto s = loader::parse_hex(*_start), e = loader::parse_hex(*_end);
    if (!s || !e) {
        ku::printf("Error: The read address is not hex");
        return false;
    }
    if (*e >= _flash.flash_size()) {
        ku::printf(loader::format("Error: The read end addr 0x%08llX exceeds flash size 0x%08llX",
                                  static_cast<unsigned long long>(*e),
                                  static_cast<unsigned long long>(_flash.flash_size())));
        return false;
    }
    return _flash
        .flash_read_main_process(*s, *e - *s + 1, _session.need_handshake(), _img_file,
                                 read_progress())
        .first;
}

bool BaseEflashLoader::step8_read_flash_otp() {
    ku::printf("Start to read flash otp");
    if (_config.otpindex) {
        if (_start && !_start->empty() && *_start != "0x0") {
            ku::printf("Error: The start address should be 0x0");
            return false;
        }
        std::string len_text = _config.flash ? _config.flash->length : "0x0";
        auto len = loader::parse_hex(len_text);
        if (!len) {
            ku::printf("Error: Flash otp read length is not hex");
            return false;
        }
        if (*len == 0 && _start && _end) {
            *len =
                loader::parse_hex(*_end).value_or(0) - loader::parse_hex(*_start).value_or(0) + 1;
        }
        int index = static_cast<int>(loader::parse_int(*_config.otpindex).value_or(-1));
        return _otp
            .flash_otp_read_by_index_main_process(index, *len, _session.need_handshake(), _img_file,
                                                  read_progress())
            .first;
    }
    if (!_start || !_end) {
        return _flash.flash_read_jedec_id_process().first;
    }
    std::int64_t s = loader::parse_hex(*_start).value_or(0),
                 e = loader::parse_hex(*_end).value_or(0);
    if (e >= _otp.flash_otp_size()) {
        ku::printf(
            loader::format("Error: The read otp end addr 0x%08llX exceeds flash otp size 0x%08llX",
                           static_cast<unsigned long long>(e),
                           static_cast<unsigned long long>(_otp.flash_otp_size())));
        return false;
    }
    return _otp
        .flash_otp_read_by_addr_main_process(s, e - s + 1, _session.need_handshake(), _img_file,
                                             read_progress())
        .first;
}

ProgressCallback BaseEflashLoader::read_progress() {
    return [&events = _session.events()](std::int64_t done, std::int64_t total, const std::string&,
                                         const std::string&) {
        events.bytes(run_events::Phase::read, done, total);
    };
}

RunResult BaseEflashLoader::run_step9_lock() {
    if (_args.flash_otp && _args.lock) {
        PhaseScope phase(_session.events(), run_events::Phase::otp);
        if (!phase.end(step9_lock_otp())) {
            return RunResult::fail();
        }
    }
    run_reset_cpu();
    _macaddr_check = _mac_addr;
    return RunResult::done();
}

bool BaseEflashLoader::step9_lock_otp() {
    if (!_args.write) {
        ku::printf("Warn: lock operation is invalid");
        return true;
    }
    if (_config.otpindex) {
        auto idx = _config.flash && _config.flash->otpindex2
                       ? loader::parse_int(*_config.flash->otpindex2)
                       : std::nullopt;
        return idx && _otp.flash_otp_lock_by_index_main_process(static_cast<int>(*idx));
    }
    ku::printf("Start to lock");
    auto s = loader::parse_hex(_start.value_or("")), e = loader::parse_hex(_end.value_or(""));
    return s && e && _otp.flash_otp_lock_by_addr_main_process(*s, *e);
}
