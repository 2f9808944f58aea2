// Steps 5 to 9 of a run: erase, write, efuse write, read, OTP lock and reset.
#include <filesystem>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// Gives the address or throws; run_step5_erase() catches the KorvError, logs its sentence and
// fails the step.
std::int64_t required(const std::optional<std::int64_t>& address, const char* what) {
    if (!address) {
        throw KorvError(std::string("Error: The ") + what + " address is not hex");
    }
    return *address;
}

}  // namespace

RunResult BaseEflashLoader::run_step5_erase() {
    if (!_request.erase) {
        return RunResult::next();
    }
    // Declared outside the try block, so that when an address is missing the phase is still open
    // while the handler logs the error, and is then ended as not ok by the scope's destructor.
    PhaseScope phase(_session.events(),
                     _request.flash_otp ? run_events::Phase::otp : run_events::Phase::erase);
    try {
        const RunResult r = step5_erase_target();
        phase.end(r.result);
        return r;
    } catch (const KorvError& e) {
        ku::printf(e.what());  // a range without its start or end
        return RunResult::fail();
    }
}

// Picks one target in a fixed order: the flash OTP if it is selected, by index before range, then
// the whole chip, then a flash range. An OTP request therefore never reaches the chip erase, even
// with whole_chip_erase set.
RunResult BaseEflashLoader::step5_erase_target() {
    bool ok = true;
    if (_request.flash_otp) {
        ku::printf("Start to erase flash otp");
        if (_request.otp_index) {
            ok = _otp.flash_otp_erase_by_index_main_process(*_request.otp_index,
                                                            _session.need_handshake());
        } else {
            std::int64_t s = required(_request.start, "start"), e = required(_request.end, "end");
            // The end address is inclusive, so an end equal to the size is already one byte too
            // far: with a size of 0x1000 the highest end accepted is 0xFFF.
            if (e >= _otp.flash_otp_size()) {
                ku::printf(loader::format(
                    "Error: The erase end addr 0x%08llX exceeds flash otp size 0x%08llX",
                    static_cast<unsigned long long>(e),
                    static_cast<unsigned long long>(_otp.flash_otp_size())));
                return RunResult::fail();
            }
            // The OTP call takes a length, hence the + 1 for the inclusive end: 0x100 to 0x1FF
            // gives 0x100 bytes. The flash erase further down takes the end address itself, so the
            // two calls must not be given the same arguments.
            ok = _otp.flash_otp_erase_by_addr_main_process(s, e - s + 1, _session.need_handshake());
        }
    } else if (_request.whole_chip_erase) {
        ku::printf("Start to erase all flash");
        ok = _flash.flash_chiperase_main_process();
    } else {
        ku::printf("Start to erase flash");
        std::int64_t s = required(_request.start, "start"), e = required(_request.end, "end");
        if (e >= _flash.flash_size()) {
            ku::printf(
                loader::format("Error: The erase end addr 0x%08llX exceeds flash size 0x%08llX",
                               static_cast<unsigned long long>(e),
                               static_cast<unsigned long long>(_flash.flash_size())));
            return RunResult::fail();
        }
        ok = _flash.flash_erase_main_process(s, e, _session.need_handshake());
    }
    if (!ok) {
        return RunResult::fail();
    }
    // Reached only when the erase succeeded; each failure has returned before it.
    _session.handshake_done();
    ku::printf("Flash erasion succeeded");
    return RunResult::next();
}

// Settles whether there is anything to write before it touches the chip. A prepare-only run ends
// here with success, and a write aimed at the efuses alone passes on to step 7. For the rest it
// erases the whole chip if the settings ask for it and hands the file list to write_all_files().
RunResult BaseEflashLoader::run_step6_write_flash() {
    if (_request.prepare_only) {
        return RunResult::done();
    }
    if (!_request.write) {
        return RunResult::next();
    }
    if (!_request.flash && !_request.efuse && !_request.flash_otp) {
        ku::printf("No target selected");
        return RunResult::fail();
    }
    if (!_request.flash && !_request.flash_otp) {
        return RunResult::next();
    }
    if (_settings.switches.verify_only) {
        ku::printf("Start to verify flash");
    } else {
        ku::printf(_request.flash_otp ? "Start to write flash otp" : "Start to write flash");
    }
    // A missing key and an empty value both give an empty string; any other value is resolved as
    // an application path.
    auto para = [&](const char* section, const char* key) {
        auto v = cfg_value(section, key);
        return v && !v->empty() ? ku::resolve_app_path(*v).string() : std::string();
    };
    // The position matters: entry 0 is used for the first flash and entry 1 for flash2, so both
    // must be there even when empty.
    std::vector<std::string> para_files = {para("FLASH_CFG", "flash_para"),
                                           para("FLASH2_CFG", "flash2_para")};
    if (!_flash_file_list.empty()) {
        _flash.prefetch_compression(_flash_file_list[0]);  // overlaps the chip erase below
    }
    // The chip is erased once, ahead of all files, and skip_file_erase() must follow so that the
    // files are not each erased for again. A verify-only run must leave the flash as it is and
    // never comes in here.
    if (_settings.erase == EraseMode::WholeChip && _request.flash &&
        !_settings.switches.verify_only) {
        PhaseScope erase(_session.events(), run_events::Phase::erase);
        // end() returns the result it was given, so the same value closes the phase and decides
        // the step.
        if (!erase.end(_flash.flash_chiperase_main_process())) {
            return RunResult::fail();
        }
        _session.handshake_done();
        _flash.skip_file_erase();
    }
    if (_flash_file_list.empty()) {
        // An empty list is an error only for a plain flash write; with efuse or flash OTP also
        // selected the run goes on.
        if (!_request.efuse && !_request.flash_otp) {
            ku::printf("Warning: No input file is found to write to flash");
            return RunResult::fail();
        }
        return RunResult::next();
    }
    try {
        if (!write_all_files(para_files)) {
            return RunResult::fail();
        }
    } catch (const std::exception& e) {
        ku::printf(e.what());
        return RunResult::fail();
    }
    return RunResult::next();
}

// Sends the files in list order and stops at the first that fails. _address_list runs parallel to
// _flash_file_list and must have an entry for each file. The result in a verify-only run also
// depends on the ranges collected over all files, which are looked at after the loop.
bool BaseEflashLoader::write_all_files(const std::vector<std::string>& para_files) {
    std::int64_t total = 0;
    // The sizes are summed before the first file starts because begin_bytes() needs the total of
    // the whole phase, and each progress call below reports against it.
    for (const auto& f : _flash_file_list) {
        total += static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(f)));
    }
    using run_events::Phase;
    _session.events().begin_bytes(_settings.switches.verify_only ? Phase::verify
                                  : _request.flash_otp           ? Phase::otp
                                                                 : Phase::write,
                                  total);
    std::int64_t written = 0;
    for (std::size_t i = 0; i < _flash_file_list.size(); ++i) {
        const std::string& file = _flash_file_list[i];
        std::int64_t size =
            static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(file)));
        // For files of 100 and 300 bytes the second one reports (100, 400) as "program1", (300,
        // 400) as "program2" and, when it is done, (2, 2) as "program".
        progress(written, total, "program1");
        progress(size, total, "program2");
        if (i + 1 < _flash_file_list.size()) {
            _flash.prefetch_compression(
                _flash_file_list[i + 1]);  // compressed while this one is sent
        }
        const std::int64_t address = loader::parse_hex(_address_list[i]).value_or(0);
        _session.events().file_started(
            {file, static_cast<std::uint64_t>(address), size, _request.flash_otp});
        bool ok = false;
        // Keeps file_started and file_ended in pairs when a write throws; the exception then goes
        // on to run_step6_write_flash(), which logs it.
        try {
            ok = write_one_file(i, file, address, para_files);
        } catch (...) {
            _session.events().file_ended(false);
            throw;
        }
        _session.events().file_ended(ok);
        if (!ok) {
            return false;
        }
        written += size;
        progress(static_cast<std::int64_t>(i + 1),
                 static_cast<std::int64_t>(_flash_file_list.size()), "program");
        _session.handshake_done();
    }
    // check_on_flash2() may have left bank 1 selected; the steps after this one start from bank 0
    // again. A failed switch back fails the write.
    if (_flash.flash2_selected() && !_flash.flash_switch_bank_process(0)) {
        return false;
    }
    if (!_settings.switches.verify_only) {
        ku::printf("Flash writing succeeded");
        return true;
    }
    // A file that returned ok is not yet proof of a match: differing ranges are gathered across
    // the files, named together in one error line, and fail the run here.
    std::string differing;
    for (const auto& range : _flash.differing_ranges()) {
        differing += (differing.empty() ? "" : ", ") + range;
    }
    if (!differing.empty()) {
        ku::printf("Error: The flash differs from the files in ", differing);
        return false;
    }
    ku::printf("Flash verification succeeded");
    return true;
}

// Sends one file by one of three ways: split over both flashes, into the flash OTP, or as a whole
// to one flash. The parameters of the flash concerned are set up first in each case, and a failure
// there stops the file before any of its data goes out.
bool BaseEflashLoader::write_one_file(std::size_t index, const std::string& file,
                                      std::int64_t address,
                                      const std::vector<std::string>& para_files) {
    ku::printf("Processing index ", index);
    if (_settings.switches.verify_only) {
        ku::printf("Start to verify ", file, " at 0x", _address_list[index]);
    } else if (_settings.isp_mode_sign && _request.flash) {
        ku::printf("Start to write ", file);
    } else if (_request.flash_otp) {
        ku::printf("Start to write ", file, " to flash otp 0x", _address_list[index]);
    } else {
        ku::printf("Start to write ", file, " to 0x", _address_list[index]);
    }
    FlashSplit split = get_flash1_and_flash2(file, address);
    // A non-empty second part means the file reaches into flash2. write_split_file() then does its
    // own set-up for each half, so nothing below may run for it.
    if (!split.part2.empty() && _request.flash) {
        return write_split_file(file, address, split, para_files);
    }
    // The first flash serves addresses below its size while bank 0 is selected: with a size of
    // 0x800000, 0x7FFFFF stays on it and 0x800000 goes to check_on_flash2(), which switches the
    // bank.
    if (!_flash2_en || (!_flash.flash2_selected() && address < _flash.flash_size())) {
        if (!flash_cfg_option(_read_flash_id, para_files[0], _flash_set, _id_valid_flag, file)) {
            return false;
        }
    } else if (!check_on_flash2(file, para_files[1])) {
        return false;
    }
    if (_request.flash_otp) {
        PhaseScope phase(_session.events(), run_events::Phase::otp);
        return phase.end(write_otp_file(file, address));
    }
    return _flash.flash_load_specified(file, address, _callback);
}

// With an index the address plays no part, and the file must fit the index; without one the file
// goes to the address.
bool BaseEflashLoader::write_otp_file(const std::string& file, std::int64_t address) {
    if (!_request.otp_index) {
        return _otp.flash_otp_write_by_addr_main_process(address, file, _session.need_handshake(),
                                                         _callback);
    }
    // Checked before the write call, so an image that is too large leaves the OTP area untouched.
    // An image of exactly the index size is accepted.
    if (static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(file))) >
        _otp.index_size()) {
        ku::printf("Error: The image size exceeds the index size");
        return false;
    }
    return _otp.flash_otp_write_by_index_main_process(*_request.otp_index, file,
                                                      _session.need_handshake(), _callback);
}

// The order is fixed by the bank switch: set up the first flash, load part 1, switch to flash2 and
// set it up, load part 2. A failure at one stage skips those after it.
bool BaseEflashLoader::write_split_file(const std::string& file, std::int64_t address,
                                        const FlashSplit& split,
                                        const std::vector<std::string>& para_files) {
    const char* action = _settings.switches.verify_only ? "Start to verify " : "Start to write ";
    const char* place = _settings.switches.verify_only ? " at 0x" : " to 0x";
    // A lambda, so that each of its early returns still leads to the removal of both part files
    // below.
    auto write_parts = [&] {
        if (!flash_cfg_option(_read_flash_id, para_files[0], _flash_set, _id_valid_flag,
                              split.part1)) {
            return false;
        }
        ku::printf(action, split.part1, place,
                   loader::format("%llx", static_cast<unsigned long long>(address)));
        // The short circuit matters: check_on_flash2() switches the bank, so it may run only after
        // part 1 has been loaded.
        if (!_flash.flash_load_specified(split.part1, address, _callback) ||
            !check_on_flash2(file, para_files[1])) {
            return false;
        }
        // Part 2 continues where part 1 stops: with address 0x7FF000 and len1 0x1000 it goes to
        // 0x800000.
        std::int64_t second = address + split.len1;
        ku::printf(action, split.part2, place,
                   loader::format("%08llX", static_cast<unsigned long long>(second)));
        return _flash.flash_load_specified(split.part2, second, _callback);
    };
    bool ok = write_parts();
    // The part files are only the vehicle of this write.
    std::error_code ec;
    // The error_code overload does not throw, and ec is not looked at: a part file that cannot be
    // removed does not change the result of the write.
    fs::remove(split.part1, ec);
    fs::remove(split.part2, ec);
    return ok;
}

// Switches to bank 1 only if flash2 is not selected yet, so several files in a row cost one
// switch. The flash2 parameters are still set up for every file, since flash_cfg_option() is given
// the file as well.
bool BaseEflashLoader::check_on_flash2(const std::string& file, const std::string& para_file) {
    if (!_flash.flash2_selected()) {
        if (!_flash.flash_switch_bank_process(1)) {
            return false;
        }
        _session.handshake_done();
    }
    return flash_cfg_option(_flash2.read_id, para_file, _flash2.flash_set.value_or(0),
                            _flash2.valid_flag, file);
}
