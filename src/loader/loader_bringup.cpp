// Bringing the flash loader up: step 2, loading the loader binary (boot ROM client or probe RAM
// write), the boot information query of ISP mode, the clock setting, step 3 and the resets.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "chipsupport/bootheader.h"
#include "chipsupport/chip_support_module.h"
#include "core/config.h"
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"
#include "rom/boot_commands.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

// Load function 0 expects a loader already in place, 1 loads it, and 2 works with the boot ROM
// itself. Another value does nothing and goes on. Exceptions from these paths end here as a failed
// run, so callers only have to look at the result.
RunResult BaseEflashLoader::run_step2_handshake() {
    try {
        if (_settings.load_function == 0) {
            ku::printf("No need load eflash_loader.bin");
        } else if (_settings.load_function == 1) {
            ku::printf("Eflash load bin file is ",
                       fs::path(_settings.eflash_loader_file).lexically_normal().string());
            _session.events().bring_up_started();
            LoaderLoadResult r =
                load_eflash_loader_bin(_settings.private_key_str, _settings.public_key_str);
            // A failure whose reason begins with "error_shakehand" is read as a loader that is
            // already running and so does not answer as the boot ROM. The bring-up is then
            // reported as successful, and step 2 goes on unless a CPU reset was asked for.
            const bool running = r.reason.starts_with("error_shakehand");
            _session.events().bring_up_ended(r.success || running);
            // The chip id as the boot ROM client logged it while it read the boot information.
            if (r.bootinfo) {
                report_boot_info(*r.bootinfo, boot_rom::chip_id_text(*r.bootinfo, _chip.chip_type));
            }
            if (running) {
                // When the CPU is to be reset, a loader left running is not accepted in place of a
                // freshly loaded one.
                if (_settings.cpu_reset) {
                    loader::print_error_code(ToolCode::LoadHelpBinFail);
                    return RunResult::fail();
                }
                _clock->sleep_ms(4500);  // the running loader finishes its own time-out
            } else if (!r.success) {
                loader::print_error_code(ToolCode::LoadHelpBinFail);
                return RunResult::fail();
            }
            // Stays unset when the link gave no boot information, as with a probe.
            _chip.bootinfo = r.bootinfo;
            if (_settings.switches.fast_link && !switch_to_fast_link()) {
                return RunResult::fail();
            }
        } else if (_settings.load_function == 2) {
            ku::printf("Bootrom load");
            PhaseScope handshake(_session.events(), run_events::Phase::handshake);
            BootInfoResult info = get_boot_info();
            // Reported before success is checked, so a revision or chip ID that was read is
            // published even if the handshake then fails. The chip ID is worked out only from boot
            // information that is not empty.
            report_boot_info(info.bootinfo,
                             info.bootinfo.empty() ? "" : get_chip_id(info.bootinfo));
            if (!handshake.end(info.success)) {
                loader::print_error_code(ToolCode::ImgLoadHandshakeFail);
                return RunResult::fail();
            }
            _chip.bootinfo = info.bootinfo;
            _session.handshake_done();
            // Without a configured clock_para file the block stays empty, and the clock command
            // carries only its two fixed words.
            Bytes block;
            if (auto para = cfg_value("LOAD_CFG", "clock_para"); para && !para->empty()) {
                std::string full = ku::resolve_app_path(*para).string();
                ku::printf("The clock para file is ", full);
                block = update_clock_para(full);
            }
            ku::printf("Change baudrate to ", _settings.speed);
            // No handshake is asked for, since the boot information exchange has just made
            // contact.
            if (!set_clock_pll(false, true, block)) {
                ku::printf("Failed to set pll");
                return RunResult::fail();
            }
        }
    } catch (const std::exception& e) {
        ku::printf(e.what());
        loader::print_error_code(ToolCode::LoadHelpBinFail);
        return RunResult::fail();
    }
    // The steps after this one run with the session's default time-out, whichever path was taken
    // above.
    _session.use_default_timeout();
    return RunResult::next();
}

void BaseEflashLoader::report_boot_info(const std::string& bootinfo, const std::string& chip_id) {
    if (bootinfo.empty()) {
        return;
    }
    // Facts are published only when known: boot information without a recognised revision sends no
    // revision, and an empty chip ID is left out.
    if (auto revision = config::get_chip_type_and_ver(bootinfo).second) {
        _session.events().fact(run_events::Fact::revision, *revision);
    }
    if (!chip_id.empty()) {
        _session.events().fact(run_events::Fact::chip_id, chip_id);
    }
}

// The empty second member is the load options, which load_eflash_loader_bin fills with the keys.
// The last one tells the serial link that automatic detection has already spoken to the boot ROM,
// so it may ask for the boot information without a new handshake.
BringUpRequest BaseEflashLoader::bring_up_request() const {
    // The boot ROM's ISP reboot needs the configured ISP time-out on every chip; the hook
    // only narrows the later loader handshakes.
    return {_settings.boot_handshake(),
            {},
            _settings.eflash_loader_file,
            _settings.chip_detect == "auto"};
}

// The link kind behind loader_link decides how the loader gets onto the chip; this only prepares
// the request. Its reason text comes back unchanged, because step 2 looks at how it begins.
LoaderLoadResult BaseEflashLoader::load_eflash_loader_bin(const std::string& privatekey_str,
                                                          const std::string& publickey_str) {
    ku::printf("========= load eflash_loader.bin =========");
    ku::printf("Load eflash_loader.bin via ", _settings.interface);
    BringUpRequest request = bring_up_request();
    request.options.privatekey_str = privatekey_str;
    request.options.publickey_str = publickey_str;
    return _session.loader_link().load_flash_loader(link_target(), request);
}

BaseEflashLoader::BootInfoResult BaseEflashLoader::get_boot_info() {
    std::int64_t t0 = _clock->now_us();
    BootInfoAnswer answer = _session.loader_link().get_boot_info(link_target(), bring_up_request());
    // The version the chip reports replaces the one the run was started with; without an answer
    // the old one stays.
    if (answer.chip_ver) {
        _chip.chip_ver = *answer.chip_ver;
    }
    if (!answer.bootinfo.empty()) {
        ku::printf("========= chip id is ", get_chip_id(answer.bootinfo), " =========");
        ku::printf("Get bootinfo time cost(ms): ", _session.elapsed_ms(t0));
    }
    return {answer.success, answer.bootinfo};
}

// Returns the clock block of the file, building the file first when it is missing. An existing
// file is used as it is, even if the boot header configuration has changed since.
Bytes BaseEflashLoader::update_clock_para(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        std::string bh_cfg = (ku::chip_path() / _settings.chip_name / "efuse_bootheader" /
                              "efuse_bootheader_cfg.conf")
                                 .string();
        // The temporary stream is closed at the end of this statement, before the hook opens the
        // same path. A hook that writes nothing still leaves a file for the read below.
        std::ofstream(path, std::ios::binary | std::ios::trunc);  // created, possibly empty
        get_new_bh_data(bh_cfg, path);
    }
    return loader::read_file(path);
}

// Last step before the chip is changed: it clears the boot status in ISP mode, checks the MAC
// address if asked to, and gives the event receiver its chance to refuse the run.
RunResult BaseEflashLoader::run_step3_read_mac_addr() {
    _clock->sleep_ms(100);
    if (_settings.isp_mode_sign && _settings.cpu_reset) {
        set_clear_boot_status(_session.need_handshake());
    }
    // The configuration key, when present, overrides the run's own setting; a value other than
    // "true" switches the check off.
    if (auto v = cfg_value("LOAD_CFG", "check_mac")) {
        _settings.macaddr_check = *v == "true";
    }
    // In ISP mode the MAC address is not read, even with the check switched on.
    if (_settings.macaddr_check && !_settings.isp_mode_sign) {
        bool ok = false;
        // Up to five reads, stopping at the first that succeeds; only five failures in a row end
        // the run.
        for (int i = 0; i < 5 && !ok; ++i) {
            auto [read_ok, mac] = _efuse.efuse_read_mac_addr_process(get_mac_len());
            ok = read_ok;
            if (ok) {
                _mac_addr = mac;
            } else {
                ku::printf("Failed to read mac address");
            }
        }
        if (!ok) {
            return RunResult::fail();
        }
        ku::printf("The mac addr is ", ku::bytearray_to_hexstr(_mac_addr));
        _session.events().fact(run_events::Fact::mac, ku::bytearray_to_hexstr(_mac_addr));
        // Here a match is the error: an address equal to the one held for comparison means this
        // chip has already been done, and the run stops with RepeatBurn.
        if (_mac_addr == _macaddr_check) {
            loader::print_error_code(ToolCode::RepeatBurn);
            return RunResult::fail();
        }
        _session.handshake_done();
    }
    // The chip is known now and nothing on it has changed: the last moment to turn the run down.
    if (const std::string refusal = _session.events().refusal(); !refusal.empty()) {
        ku::printf("Error: ", refusal);
        return RunResult::fail();
    }
    progress(0, 100, "running", "blue");
    return RunResult::next();
}
// Sends the interrupt flag and the load speed as four bytes each, followed by the clock block, so
// the payload has 8 bytes when the block is empty. Called with handshake false, it relies on
// contact made earlier.
bool BaseEflashLoader::set_clock_pll(bool handshake, bool irq_enable, const Bytes& clk_para) {
    ku::printf("Set clock pll");
    if (!_session.handshake_if(handshake, "Handshake")) {
        return false;
    }
    std::int64_t t0 = _clock->now_us();
    Bytes payload = ku::int_to_4bytearray_l(irq_enable ? 1 : 0);
    Bytes sp = ku::int_to_4bytearray_l(_settings.speed);
    payload.insert(payload.end(), sp.begin(), sp.end());
    payload.insert(payload.end(), clk_para.begin(), clk_para.end());
    if (!_session.process_cmd_with_retry("clk_set", payload).status.is_ok()) {
        loader::print_error_code(ToolCode::SetClockPllFail);
        return false;
    }
    ku::printf("Set clock time cost(ms): ", _session.elapsed_ms(t0));
    // The host changes speed only after the command has succeeded, because the command and its
    // answer still travel at the old speed. On failure both sides are left at the old one.
    _session.switch_speed(_settings.speed);
    return true;
}

// The flag is ignored here: the reset is the same with or without it.
void BaseEflashLoader::reset_cpu(bool) {
    ku::printf("Reset cpu");
    reset_cpu_base();
}

bool BaseEflashLoader::clear_boot_status(bool handshake) {
    ku::printf("Clear boot status at hbn rsvd register");
    if (!_session.handshake_if(handshake, "Flash erase handshake")) {
        return false;
    }
    // Written as a finished frame because its first byte, 0x50, is not an ID in the loader's
    // command table and so cannot be sent by name.
    _session.link().write({0x50, 0x00, 0x08, 0x00, 0x08, 0xF1, 0x00, 0x20, 0, 0, 0, 0});
    _session.link().deal_ack();
    return true;
}
