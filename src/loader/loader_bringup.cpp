// Bringing the flash loader up: step 2, loading the loader binary (boot ROM client or probe RAM
// write), the boot information query of ISP mode and the clock parameter block.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "chipsupport/bootheader.h"
#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "link/kr_serial_uart.h"
#include "link/probe_link.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"
#include "rom/korv_img_loader.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

RunResult BaseEflashLoader::run_step2_handshake() {
    try {
        if (load_function == 0) {
            ku::printf("No need load eflash_loader.bin");
        } else if (load_function == 1) {
            ku::printf("Eflash load bin file is ",
                       fs::path(eflash_loader_file).lexically_normal().string());
            LoadResult r = load_eflash_loader_bin(private_key_str, public_key_str);
            if (r.reason.starts_with("error_shakehand")) {
                if (cpu_reset) {
                    print_error_code(ToolCode::LoadHelpBinFail);
                    return RunResult::fail();
                }
                _clock->sleep_ms(4500);  // the running loader finishes its own time-out
            } else if (!r.success) {
                print_error_code(ToolCode::LoadHelpBinFail);
                return RunResult::fail();
            }
            bootinfo = r.bootinfo;
            if (fast_link && !switch_to_fast_link()) {
                return RunResult::fail();
            }
        } else if (load_function == 2) {
            ku::printf("Bootrom load");
            BootInfoResult info = get_boot_info();
            if (!info.success) {
                print_error_code(ToolCode::ImgLoadHandshakeFail);
                return RunResult::fail();
            }
            bootinfo = info.bootinfo;
            _need_handshake = false;
            Bytes block;
            if (auto para = cfg_value("LOAD_CFG", "clock_para"); para && !para->empty()) {
                std::string full = ku::resolve_app_path(*para).string();
                ku::printf("The clock para file is ", full);
                block = update_clock_para(full);
            }
            ku::printf("Change baudrate to ", speed);
            if (!set_clock_pll(false, true, block)) {
                ku::printf("Failed to set pll");
                return RunResult::fail();
            }
        }
    } catch (const std::exception& e) {
        ku::printf(e.what());
        print_error_code(ToolCode::LoadHelpBinFail);
        return RunResult::fail();
    }
    return RunResult::next();
}

BaseEflashLoader::LoadResult BaseEflashLoader::load_eflash_loader_bin(
    const std::string& privatekey_str, const std::string& publickey_str) {
    ku::printf("========= load eflash_loader.bin =========");
    ku::printf("Load eflash_loader.bin via ", interface);
    if (ProbeLink* probe = korv_serial_object->as_probe()) {
        korv_serial_object->if_init({device, _probe_sn, speed, chip_type, chip_name});
        if (!load_probe_image(*probe, loader::read_file(eflash_loader_file))) {
            return {false, std::nullopt, "the flash loader did not start"};
        }
        return {true, std::nullopt, ""};
    }
    std::int64_t t0 = _clock->now_us();
    // The boot ROM's ISP reboot needs the configured ISP time-out on every chip; the hook
    // only narrows the later loader handshakes.
    HandshakeSettings s{do_reset,    reset_hold_time,  shake_hand_delay, reset_revert,
                        cutoff_time, shake_hand_retry, isp_mode_sign,    _isp_shakehand_timeout,
                        true};
    ImgLoadOptions o;
    o.privatekey_str = privatekey_str;
    o.publickey_str = publickey_str;
    ImgLoadResult r = _korv_com_img_loader->img_load_process(boot_speed, boot_speed, s, o);
    ku::printf("Load helper bin time cost(ms): ", elapsed_ms(t0));
    return {r.success, r.bootinfo, r.result};
}

BaseEflashLoader::BootInfoResult BaseEflashLoader::get_boot_info() {
    if (_uart == nullptr) {
        ku::printf("Interface is not supported");
        return {false, "", ""};
    }
    std::int64_t t0 = _clock->now_us();
    BootInfoResult out{false, "", "OK"};
    if (chip_detect == "auto") {
        // Detection has already hand-shaken with the boot ROM: ask directly.
        _uart->repeat_init({device, "", boot_speed, chip_type, chip_name});
        _korv_com_img_loader->boot_install_cmds_callback();
        LinkResponse r = _korv_com_img_loader->boot_process_one_section("get_boot_info", 0);
        if (r.status.is_ok()) {
            out.success = true;
            out.bootinfo = ku::bytearray_to_hexstr(r.data);
        }
    }
    if (!out.success) {
        HandshakeSettings s{do_reset,    reset_hold_time,  shake_hand_delay, reset_revert,
                            cutoff_time, shake_hand_retry, isp_mode_sign,    _isp_shakehand_timeout,
                            true};
        auto [ok, info] =
            _korv_com_img_loader->img_get_bootinfo(boot_speed, boot_speed, s, boot_speed);
        out.success = ok;
        out.bootinfo = info;
    }
    chip_ver = _korv_com_img_loader->chip_version();
    if (!out.bootinfo.empty()) {
        ku::printf("========= chip id is ", get_chip_id(out.bootinfo), " =========");
        ku::printf("Get bootinfo time cost(ms): ", elapsed_ms(t0));
    }
    return out;
}

Bytes BaseEflashLoader::update_clock_para(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        std::string bh_cfg =
            (ku::chip_path() / chip_name / "efuse_bootheader" / "efuse_bootheader_cfg.conf")
                .string();
        std::ofstream(path, std::ios::binary | std::ios::trunc);  // created, possibly empty
        get_new_bh_data(bh_cfg, path);
    }
    return loader::read_file(path);
}

RunResult BaseEflashLoader::run_step3_read_mac_addr() {
    _clock->sleep_ms(100);
    if (isp_mode_sign && cpu_reset) {
        set_clear_boot_status(_need_handshake);
    }
    if (auto v = cfg_value("LOAD_CFG", "check_mac")) {
        macaddr_check = *v == "true";
    }
    if (macaddr_check && !isp_mode_sign) {
        bool ok = false;
        for (int i = 0; i < 5 && !ok; ++i) {
            auto [read_ok, mac] = efuse_read_mac_addr_process();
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
        if (_mac_addr == _macaddr_check) {
            print_error_code(ToolCode::RepeatBurn);
            return RunResult::fail();
        }
        _need_handshake = false;
    }
    progress(0, 100, "running", "blue");
    return RunResult::next();
}
