// Steps 5 to 9 of a run: erase, write, efuse write, read, OTP lock and reset.
#include <filesystem>

#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

std::int64_t hex_or_throw(const std::optional<std::string>& text, const char* what) {
    auto v = text ? loader::parse_hex(*text) : std::nullopt;
    if (!v) {
        throw KorvError(std::string("Error: The ") + what + " address is not hex");
    }
    return *v;
}

}  // namespace

RunResult BaseEflashLoader::run_step5_erase() {
    if (!args.erase) {
        return RunResult::next();
    }
    try {
        return step5_erase_target();
    } catch (const KorvError& e) {
        ku::printf(e.what());  // an address that is not hex
        return RunResult::fail();
    }
}

RunResult BaseEflashLoader::step5_erase_target() {
    bool ok = true;
    if (args.flash_otp) {
        ku::printf("Start to erase flash otp");
        if (config.otpindex) {
            ok = flash_otp_erase_by_index_main_process(
                static_cast<int>(loader::parse_int(*config.otpindex).value_or(-1)),
                _need_handshake);
        } else {
            std::int64_t s = hex_or_throw(start, "start"), e = hex_or_throw(end, "end");
            if (e >= _flash_otp_size) {
                ku::printf(loader::format(
                    "Error: The erase end addr 0x%08llX exceeds flash otp size 0x%08llX",
                    static_cast<unsigned long long>(e),
                    static_cast<unsigned long long>(_flash_otp_size)));
                return RunResult::fail();
            }
            ok = flash_otp_erase_by_addr_main_process(s, e - s + 1, _need_handshake);
        }
    } else if (end && *end == "0") {
        ku::printf("Start to erase all flash");
        ok = flash_chiperase_main_process();
    } else {
        ku::printf("Start to erase flash");
        std::int64_t s = hex_or_throw(start, "start"), e = hex_or_throw(end, "end");
        if (e >= _flash_size) {
            ku::printf(loader::format(
                "Error: The erase end addr 0x%08llX exceeds flash size 0x%08llX",
                static_cast<unsigned long long>(e), static_cast<unsigned long long>(_flash_size)));
            return RunResult::fail();
        }
        ok = flash_erase_main_process(s, e, _need_handshake);
    }
    if (!ok) {
        return RunResult::fail();
    }
    _need_handshake = false;
    ku::printf("Flash erasion succeeded");
    return RunResult::next();
}

RunResult BaseEflashLoader::run_step6_write_flash() {
    if (args.none) {
        return RunResult::done();
    }
    if (!args.write) {
        return RunResult::next();
    }
    if (!args.flash && !args.efuse && !args.flash_otp) {
        ku::printf("No target selected");
        return RunResult::fail();
    }
    if (!args.flash && !args.flash_otp) {
        return RunResult::next();
    }
    ku::printf(args.flash_otp ? "Start to write flash otp" : "Start to write flash");
    auto para = [&](const char* section, const char* key) {
        auto v = cfg_value(section, key);
        return v && !v->empty() ? ku::resolve_app_path(*v).string() : std::string();
    };
    std::vector<std::string> para_files = {para("FLASH_CFG", "flash_para"),
                                           para("FLASH2_CFG", "flash2_para")};
    if (!flash_file_list.empty()) {
        prefetch_compression(flash_file_list[0]);  // overlaps the chip erase below
    }
    if (erase == 2 && args.flash) {
        if (!flash_chiperase_main_process()) {
            return RunResult::fail();
        }
        _need_handshake = false;
        erase = 0;
    }
    if (flash_file_list.empty()) {
        if (!args.efuse && !args.flash_otp) {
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

bool BaseEflashLoader::write_all_files(const std::vector<std::string>& para_files) {
    std::int64_t total = 0;
    for (const auto& f : flash_file_list) {
        total += static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(f)));
    }
    std::int64_t written = 0;
    for (std::size_t i = 0; i < flash_file_list.size(); ++i) {
        const std::string& file = flash_file_list[i];
        std::int64_t size =
            static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(file)));
        progress(written, total, "program1");
        progress(size, total, "program2");
        if (i + 1 < flash_file_list.size()) {
            prefetch_compression(flash_file_list[i + 1]);  // compressed while this one is sent
        }
        if (!write_one_file(i, file, loader::parse_hex(address_list[i]).value_or(0), para_files)) {
            return false;
        }
        written += size;
        progress(static_cast<std::int64_t>(i + 1),
                 static_cast<std::int64_t>(flash_file_list.size()), "program");
        _need_handshake = false;
    }
    if (_flash2_select && !flash_switch_bank_process(0)) {
        return false;
    }
    ku::printf("Flash writing succeeded");
    return true;
}

bool BaseEflashLoader::write_one_file(std::size_t index, const std::string& file,
                                      std::int64_t address,
                                      const std::vector<std::string>& para_files) {
    ku::printf("Processing index ", index);
    if (isp_mode_sign && args.flash) {
        ku::printf("Start to write ", file);
    } else if (args.flash_otp) {
        ku::printf("Start to write ", file, " to flash otp 0x", address_list[index]);
    } else {
        ku::printf("Start to write ", file, " to 0x", address_list[index]);
    }
    FlashSplit split = get_flash1_and_flash2(file, address);
    if (!split.part2.empty() && args.flash) {
        return write_split_file(file, address, split, para_files);
    }
    if (!_flash2_en || (!_flash2_select && address < _flash_size)) {
        if (!flash_cfg_option(read_flash_id, para_files[0], flash_set, id_valid_flag, file)) {
            return false;
        }
    } else if (!check_on_flash2(file, para_files[1])) {
        return false;
    }
    if (args.flash_otp) {
        if (config.otpindex) {
            if (static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(file))) >
                size_index) {
                ku::printf("Error: The image size exceeds the index size");
                return false;
            }
            return flash_otp_write_by_index_main_process(
                static_cast<int>(loader::parse_int(*config.otpindex).value_or(-1)), file,
                _need_handshake, callback);
        }
        return flash_otp_write_by_addr_main_process(address, file, _need_handshake, callback);
    }
    return flash_load_specified(file, address, callback);
}

bool BaseEflashLoader::write_split_file(const std::string& file, std::int64_t address,
                                        const FlashSplit& split,
                                        const std::vector<std::string>& para_files) {
    auto write_parts = [&] {
        if (!flash_cfg_option(read_flash_id, para_files[0], flash_set, id_valid_flag,
                              split.part1)) {
            return false;
        }
        ku::printf("Start to write ", split.part1, " to 0x",
                   loader::format("%llx", static_cast<unsigned long long>(address)));
        if (!flash_load_specified(split.part1, address, callback) ||
            !check_on_flash2(file, para_files[1])) {
            return false;
        }
        std::int64_t second = address + split.len1;
        ku::printf("Start to write ", split.part2,
                   loader::format(" to 0x%08llX", static_cast<unsigned long long>(second)));
        return flash_load_specified(split.part2, second, callback);
    };
    bool ok = write_parts();
    // The part files are only the vehicle of this write.
    std::error_code ec;
    fs::remove(split.part1, ec);
    fs::remove(split.part2, ec);
    return ok;
}

bool BaseEflashLoader::check_on_flash2(const std::string& file, const std::string& para_file) {
    if (!_flash2_select) {
        if (!flash_switch_bank_process(1)) {
            return false;
        }
        _need_handshake = false;
    }
    return flash_cfg_option(read_flash2_id, para_file, flash2_set.value_or(0), id2_valid_flag,
                            file);
}
