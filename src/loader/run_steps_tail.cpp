// Steps 7 to 9 of a run: the efuse write, the read step, the OTP lock and the reset.
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"
#include "loader/efuse_image.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

RunResult BaseEflashLoader::run_step7_write_efuse() {
    if (!args.efuse || !args.write) {
        return RunResult::next();
    }
    std::optional<std::string> efuse_file, mask_file;
    if (!config.input_path.efuse.empty()) {
        efuse_file = config.input_path.efuse;
        mask_file = efuse::efuse_mask_path(*efuse_file);
    }
    bool enabled = cfg_value("EFUSE_CFG", "burn_en").value_or("true") == "true";
    int level = cfg_value("EFUSE_CFG", "factory_mode").value_or("false") == "true" ? 1 : 0;
    bool secure = _traits.efuse_secure_channel;
    if (enabled && !isp_mode_sign) {
        ku::printf("Start to write efuse");
        const auto& p = config.param;
        if (!p.efuse_encrypted.empty() && !p.start.empty()) {
            bool ok = efuse_load_encrypted_data(p.efuse_encrypted, p.start, secure);
            progress(1, 1, "APP_WR");
            if (!ok) {
                ku::printf("Failed to write encrypted efuse data");
                return RunResult::fail();
            }
            return RunResult::next();
        }
        if (efuse_file && mask_file) {
            bool ok = efuse_load_specified(efuse_file, mask_file, {}, {}, level, secure);
            progress(1, 1, "APP_WR");
            if (!ok) {
                return RunResult::fail();
            }
        }
    } else {
        ku::printf("Efuse load disalbed");
    }
    _need_handshake = false;
    return RunResult::next();
}

RunResult BaseEflashLoader::run_step8_read() {
    if (!args.read) {
        return RunResult::next();
    }
    if (!args.flash && !args.efuse && !args.flash_otp) {
        ku::printf("No target selected");
        return RunResult::fail();
    }
    bool ok = true;
    if (args.flash) {
        ok = step8_read_flash();
    }
    if (ok && args.flash_otp) {
        ok = step8_read_flash_otp();
    }
    if (ok && args.efuse) {
        ku::printf("Start to read efuse");
        std::int64_t s = loader::parse_hex(start.value_or("")).value_or(0);
        std::int64_t e = loader::parse_hex(end.value_or("")).value_or(0);
        // The read step asks for plain efuse data on every chip; only writes need the channel.
        ok = efuse_read_main_process(s, e - s + 1, _need_handshake, img_file, false).first;
    }
    return ok ? RunResult::next() : RunResult::fail();
}

bool BaseEflashLoader::step8_read_flash() {
    ku::printf("Start to read flash");
    if (!start || !end) {
        return flash_read_jedec_id_process().first;
    }
    auto s = loader::parse_hex(*start), e = loader::parse_hex(*end);
    if (!s || !e) {
        ku::printf("Error: The read address is not hex");
        return false;
    }
    if (*e >= _flash_size) {
        ku::printf(loader::format("Error: The read end addr 0x%08llX exceeds flash size 0x%08llX",
                                  static_cast<unsigned long long>(*e),
                                  static_cast<unsigned long long>(_flash_size)));
        return false;
    }
    return flash_read_main_process(*s, *e - *s + 1, _need_handshake, img_file, {}).first;
}

bool BaseEflashLoader::step8_read_flash_otp() {
    ku::printf("Start to read flash otp");
    if (config.otpindex) {
        if (start && !start->empty() && *start != "0x0") {
            ku::printf("Error: The start address should be 0x0");
            return false;
        }
        std::string len_text = config.flash ? config.flash->length : "0x0";
        auto len = loader::parse_hex(len_text);
        if (!len) {
            ku::printf("Error: Flash otp read length is not hex");
            return false;
        }
        if (*len == 0 && start && end) {
            *len = loader::parse_hex(*end).value_or(0) - loader::parse_hex(*start).value_or(0) + 1;
        }
        int index = static_cast<int>(loader::parse_int(*config.otpindex).value_or(-1));
        return flash_otp_read_by_index_main_process(index, *len, _need_handshake, img_file, {})
            .first;
    }
    if (!start || !end) {
        return flash_read_jedec_id_process().first;
    }
    std::int64_t s = loader::parse_hex(*start).value_or(0), e = loader::parse_hex(*end).value_or(0);
    if (e >= _flash_otp_size) {
        ku::printf(loader::format(
            "Error: The read otp end addr 0x%08llX exceeds flash otp size 0x%08llX",
            static_cast<unsigned long long>(e), static_cast<unsigned long long>(_flash_otp_size)));
        return false;
    }
    return flash_otp_read_by_addr_main_process(s, e - s + 1, _need_handshake, img_file, {}).first;
}

RunResult BaseEflashLoader::run_step9_lock() {
    if (args.flash_otp && args.lock) {
        if (!args.write) {
            ku::printf("Warn: lock operation is invalid");
        } else if (config.otpindex) {
            auto idx = config.flash && config.flash->otpindex2
                           ? loader::parse_int(*config.flash->otpindex2)
                           : std::nullopt;
            if (!idx || !flash_otp_lock_by_index_main_process(static_cast<int>(*idx))) {
                return RunResult::fail();
            }
        } else {
            ku::printf("Start to lock");
            auto s = loader::parse_hex(start.value_or("")), e = loader::parse_hex(end.value_or(""));
            if (!s || !e || !flash_otp_lock_by_addr_main_process(*s, *e)) {
                return RunResult::fail();
            }
        }
    }
    run_reset_cpu();
    _macaddr_check = _mac_addr;
    return RunResult::done();
}
