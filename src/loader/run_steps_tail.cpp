// Steps 7 to 9 of a run: the efuse write, the read step, the OTP lock and the reset.
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"
#include "loader/efuse_image.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

// Runs only when both efuse and write are requested. Encrypted data from the request comes before
// an efuse file, and the check chosen from the configuration applies to either.
RunResult BaseEflashLoader::run_step7_write_efuse() {
    if (!_request.efuse || !_request.write) {
        return RunResult::next();
    }
    std::optional<std::string> efuse_file, mask_file;
    // The mask is looked up only together with an efuse file; the write below needs both names.
    if (!_request.efuse_file.empty()) {
        efuse_file = _request.efuse_file;
        mask_file = efuse_mask_of(_request);
    }
    // Burning is on when the key is missing; a value other than exactly "true" turns it off. A run
    // with burning off logs a line and goes on, it does not fail.
    bool enabled = cfg_value("EFUSE_CFG", "burn_en").value_or("true") == "true";
    // Efuses are one-time: every write is read back and a written bit under the mask that did
    // not blow fails the run, with or without factory mode. Factory mode only makes the check
    // stricter: a written bit the mask leaves out fails too, so a line's mask files must name
    // every bit the image blows.
    const efuse::EfuseCheck check =
        cfg_value("EFUSE_CFG", "factory_mode").value_or("false") == "true"
            ? efuse::EfuseCheck::strict
            : efuse::EfuseCheck::masked;
    bool secure = _traits.efuse_secure_channel;
    if (enabled && !_settings.isp_mode_sign) {
        ku::printf("Start to write efuse");
        PhaseScope phase(_session.events(), run_events::Phase::efuse);
        if (const auto& encrypted = _request.encrypted_efuse) {
            bool ok =
                _efuse.efuse_load_encrypted_data(encrypted->data, encrypted->start, check, secure);
            progress(1, 1, "APP_WR");
            _session.events().bytes(run_events::Phase::efuse, 1, 1);
            if (!phase.end(ok)) {
                ku::printf("Failed to write encrypted efuse data");
                return RunResult::fail();
            }
            return RunResult::next();
        }
        if (efuse_file && mask_file) {
            bool ok = _efuse.efuse_load_specified(efuse_file, mask_file, {}, {}, check, secure);
            progress(1, 1, "APP_WR");
            _session.events().bytes(run_events::Phase::efuse, 1, 1);
            if (!ok) {
                // phase has not been ended here, so its destructor reports the failure.
                return RunResult::fail();
            }
        }
        // Also reached when there was no image and mask to write: the phase then starts and ends
        // well without a write.
        phase.end(true);
    } else {
        ku::printf("Efuse load disalbed");
    }
    _session.handshake_done();
    return RunResult::next();
}

// Reads the selected targets in the order flash, flash OTP, efuse, and each one only if those
// before it succeeded. Flash and flash OTP both report as the read phase, the efuses as their own.
RunResult BaseEflashLoader::run_step8_read() {
    if (!_request.read) {
        return RunResult::next();
    }
    if (!_request.flash && !_request.efuse && !_request.flash_otp) {
        ku::printf("No target selected");
        return RunResult::fail();
    }
    bool ok = true;
    if (_request.flash) {
        PhaseScope phase(_session.events(), run_events::Phase::read);
        ok = phase.end(step8_read_flash());
    }
    if (ok && _request.flash_otp) {
        PhaseScope phase(_session.events(), run_events::Phase::read);
        ok = phase.end(step8_read_flash_otp());
    }
    if (ok && _request.efuse) {
        ku::printf("Start to read efuse");
        PhaseScope phase(_session.events(), run_events::Phase::efuse);
        const std::int64_t s = _request.start.value_or(0), e = _request.end.value_or(0);
        // The end is inclusive, so kEfuseSize - 1 is the highest accepted. The return inside this
        // block leaves the phase to its destructor, which ends it as not ok.
        if (e >= efuse::kEfuseSize) {
            ku::printf(
                loader::format("Error: The efuse read end addr 0x%llX exceeds efuse size 0x%llX",
                               static_cast<unsigned long long>(e),
                               static_cast<unsigned long long>(efuse::kEfuseSize)));
            return RunResult::fail();
        }
        // The read step asks for plain efuse data on every chip; only writes need the channel.
        ok = phase.end(_efuse
                           .efuse_read_main_process(s, e - s + 1, _session.need_handshake(),
                                                    _request.file, false)
                           .first);
    }
    return ok ? RunResult::next() : RunResult::fail();
}

bool BaseEflashLoader::step8_read_flash() {
    ku::printf("Start to read flash");
    // Without a full range there is nothing to read out, so the JEDEC ID is read instead and its
    // success is the result of the step.
    if (!_request.start || !_request.end) {
        return _flash.flash_read_jedec_id_process().first;
    }
    const std::int64_t s = *_request.start, e = *_request.end;
    if (e >= _flash.flash_size()) {
        ku::printf(loader::format("Error: The read end addr 0x%08llX exceeds flash size 0x%08llX",
                                  static_cast<unsigned long long>(e),
                                  static_cast<unsigned long long>(_flash.flash_size())));
        return false;
    }
    // The + 1 turns the inclusive end into a length: 0x0 to 0xFFF reads 0x1000 bytes. Only the
    // first member of the returned pair, the success, is used here.
    return _flash
        .flash_read_main_process(s, e - s + 1, _session.need_handshake(), _request.file,
                                 read_progress())
        .first;
}

bool BaseEflashLoader::step8_read_flash_otp() {
    ku::printf("Start to read flash otp");
    if (_request.otp_index) {
        // A read by index has no offset to pass on, so a start other than 0 is refused rather than
        // ignored; a missing start counts as 0.
        if (_request.start.value_or(0) != 0) {
            ku::printf("Error: The start address should be 0x0");
            return false;
        }
        std::int64_t len = _request.otp_read_length;
        // An explicit read length wins over the range. With none given, start 0x0 and end 0x3F
        // make 64 bytes; without a full range the length is handed on as 0.
        if (len == 0 && _request.start && _request.end) {
            len = *_request.end - *_request.start + 1;
        }
        return _otp
            .flash_otp_read_by_index_main_process(
                *_request.otp_index, len, _session.need_handshake(), _request.file, read_progress())
            .first;
    }
    // As for the flash, no full range means that the JEDEC ID is read.
    if (!_request.start || !_request.end) {
        return _flash.flash_read_jedec_id_process().first;
    }
    const std::int64_t s = *_request.start, e = *_request.end;
    if (e >= _otp.flash_otp_size()) {
        ku::printf(
            loader::format("Error: The read otp end addr 0x%08llX exceeds flash otp size 0x%08llX",
                           static_cast<unsigned long long>(e),
                           static_cast<unsigned long long>(_otp.flash_otp_size())));
        return false;
    }
    return _otp
        .flash_otp_read_by_addr_main_process(s, e - s + 1, _session.need_handshake(), _request.file,
                                             read_progress())
        .first;
}

// Turns the progress of a read into BytesDone events and drops tag and colour; the run's own
// _callback is not called from here. The lambda holds the session's reporter by reference, so it
// must not be kept longer than the session.
ProgressCallback BaseEflashLoader::read_progress() {
    return [&events = _session.events()](std::int64_t done, std::int64_t total, const std::string&,
                                         const std::string&) {
        events.bytes(run_events::Phase::read, done, total);
    };
}

// The lock comes before the reset, and a failed lock returns without resetting the chip. The step
// ends the run, hence done() and not next().
RunResult BaseEflashLoader::run_step9_lock() {
    if (_request.flash_otp && _request.lock) {
        PhaseScope phase(_session.events(), run_events::Phase::otp);
        if (!phase.end(step9_lock_otp())) {
            return RunResult::fail();
        }
    }
    run_reset_cpu();
    _macaddr_check = _mac_addr;
    return RunResult::done();
}

// A lock is carried out only in a run that also writes. Otherwise it is skipped with a warning and
// counts as success, so the reset still follows.
bool BaseEflashLoader::step9_lock_otp() {
    if (!_request.write) {
        ku::printf("Warn: lock operation is invalid");
        return true;
    }
    if (_request.otp_index) {
        return _otp.flash_otp_lock_by_index_main_process(*_request.otp_index);
    }
    ku::printf("Start to lock");
    // Both ends are tested before they are dereferenced; if one is missing nothing is locked and
    // the step fails.
    return _request.start && _request.end &&
           _otp.flash_otp_lock_by_addr_main_process(*_request.start, *_request.end);
}
