// Step 4 and the flash identification operations: access word, JEDEC ID and size, flash
// parameter files, the per-file boot header check and the bank switch.
#include <filesystem>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/korv_flash_select.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// The smallest capacity code the size rule covers: 2^19 bytes, 512 KiB.
constexpr int kMinCapacityBits = 19;

}  // namespace

std::uint32_t BaseEflashLoader::flash_set_from_cfg(const std::string& section,
                                                   const std::string& prefix, bool flash1) {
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
    if (flash1 && (!pin_text || pin_text->empty())) {
        pin = get_flash_pin();
    } else {
        pin = num("pin");
        if (flash1 && pin == 128) {
            pin = get_flash_pin_from_bootinfo(chip_type, bootinfo.value_or(""));
            ku::printf(loader::format("Get flash pin cfg from bootinfo: 0x%02X",
                                      static_cast<unsigned>(pin)));
        }
    }
    return static_cast<std::uint32_t>((pin & 0xFF) | ((num("clock_cfg") & 0xFF) << 8) |
                                      ((num("io_mode") & 0xFF) << 16) |
                                      ((num("clock_delay") & 0xFF) << 24));
}

RunResult BaseEflashLoader::run_step4_set_flash_para() {
    if (!args.flash && !args.flash_otp) {
        return RunResult::next();
    }
    if (auto v = cfg_value("FLASH_CFG", "decompress_write")) {
        decompress_write = *v == "true";
    }
    set_decompress_write();
    if (flash_file_list.empty() && !args.read && !args.erase) {
        return RunResult::next();
    }
    ku::printf("========= flash set param =========");
    flash_set = flash_set_from_cfg("FLASH_CFG", "flash_", true);
    if (flash_set != 0x101FF || load_function == 2) {
        ku::printf(loader::format("Set flash cfg to %X", flash_set));
        if (!flash_set_para_main_process(flash_set, {})) {
            return RunResult::fail();
        }
        _need_handshake = false;
    }
    auto otp_para = cfg_value("FLASH_CFG", "flash_otp_para");
    if (args.flash_otp && otp_para && !otp_para->empty() &&
        !flash_otp_set_para_main_process(*otp_para)) {
        return RunResult::fail();
    }
    if (!read_jedec_id(read_flash_id, id_valid_flag)) {
        return RunResult::fail();
    }
    if (read_flash_id == "000000") {
        ku::printf("Error: The flash id is 000000");
        return RunResult::fail();
    }
    if (auto para = cfg_value("FLASH_CFG", "flash_para"); para && !para->empty()) {
        flash_para_update(*para, read_flash_id);
    }
    _flash_size = flash_get_size(read_flash_id);
    if (_flash_size < 0) {
        return RunResult::fail();
    }
    ku::printf(
        loader::format("The flash size is 0x%08llX", static_cast<unsigned long long>(_flash_size)));
    if (args.flash_otp && !flash_otp_step4_after_size()) {
        return RunResult::fail();
    }
    return run_flash_extra();
}

BytesResult BaseEflashLoader::flash_read_jedec_id_process() {
    ku::printf("========= flash read jedec id =========");
    if (!handshake_if(_need_handshake, "Flash load handshake")) {
        return {false, {}};
    }
    LinkResponse r = send_cmd("flash_read_jid", {});
    ku::printf("Read flash jedec id");
    if (!r.status.is_ok() || r.data.size() < 4) {
        print_error_code(ToolCode::ReadFlashJedecIdFail);
        return {false, {}};
    }
    ku::printf("The read data is ", ku::bytearray_to_hexstr(r.data));
    return {true, Bytes(r.data.begin(), r.data.begin() + 4)};
}

bool BaseEflashLoader::read_jedec_id(std::string& id, std::string& valid_flag) {
    auto [ok, data] = flash_read_jedec_id_process();
    if (!ok) {
        print_error_code(ToolCode::ReadFlashJedecIdFail);
        return false;
    }
    _need_handshake = false;
    std::string hex = ku::bytearray_to_hexstr(data);
    id = hex.substr(0, 6);
    valid_flag = hex.substr(6, 2);
    return true;
}

std::int64_t BaseEflashLoader::flash_get_size(const std::string& jedec_id) {
    int c = static_cast<int>(loader::parse_hex(jedec_id.substr(4, 2)).value_or(0));
    ku::printf("The jedec id is ", jedec_id);
    ku::printf("The capacity id is ", c);
    if (c == 0) {
        return 0;
    }
    int bits = c & 0x1F;
    if (bits < kMinCapacityBits) {
        // No serial NOR part codes a size below 512 KiB this way; the ID is not trustworthy.
        ku::printf(loader::format("Error: The flash capacity id 0x%02X gives no valid flash size",
                                  static_cast<unsigned>(c)));
        print_error_code(ToolCode::FlashIdentifyFail);
        return -1;
    }
    return std::int64_t{1} << bits;
}

bool BaseEflashLoader::flash_set_para_main_process(std::uint32_t word, const Bytes& para) {
    ku::printf("========= flash set config =========");
    if (para.size() > 13 && para[13] == 0xFF) {
        ku::printf("Skip set flash para due to flash id is 0xFF");
        return true;
    }
    if (!handshake_if(_need_handshake, "Flash set param handshake")) {
        return false;
    }
    std::int64_t t0 = _clock->now_us();
    Bytes payload = ku::int_to_4bytearray_l(word);
    payload.insert(payload.end(), para.begin(), para.end());
    if (!process_cmd_with_retry("flash_set_para", payload).status.is_ok()) {
        print_error_code(ToolCode::FlashSetParaFail);
        return false;
    }
    ku::printf("Set para time cost(ms): ", elapsed_ms(t0));
    return true;
}

std::pair<bool, std::string> BaseEflashLoader::get_flash_conf(const std::string& jedec_id) {
    fs::path folder = ku::app_path() / "utils" / "flash";
    fs::path path = folder / korv_flash_select::get_suitable_file_name(folder, jedec_id);
    std::error_code ec;
    return {fs::is_regular_file(path, ec), path.string()};
}

Bytes BaseEflashLoader::flash_para_update(const std::string& file, const std::string& jedec_id) {
    auto [found, conf] = get_flash_conf(jedec_id);
    if (!found) {
        ku::printf("The flash config is not found, use default");
        return {};
    }
    ku::printf("The flash config is found");
    const auto& table = chipsupport::get_chip_module(chip_type).bootheader_cfg_keys.fields;
    Bytes block = korv_flash_select::update_flash_para_from_cfg(table, conf).block;
    loader::write_file(ku::resolve_app_path(file), block);
    return block;
}

bool BaseEflashLoader::flash_cfg_option(const std::string& jedec_id, const std::string& para_file,
                                        std::uint32_t word, const std::string& valid_flag,
                                        const std::string& image_file) {
    using korv_flash_select::check_flash_bootheader_config;
    if (!check_flash_bootheader_config(chip_type, jedec_id, image_file, para_file)) {
        ku::printf("The flashcfg does not match");
        if (!get_flash_conf(jedec_id).first) {
            print_error_code(ToolCode::FlashMatchTypeFail);
            return false;
        }
        cfg->set("FLASH_CFG", "flash_id", jedec_id);
        cfg_save();
        if (!check_flash_bootheader_config(chip_type, jedec_id, image_file, para_file)) {
            ku::printf("The flashcfg does not match again");
            print_error_code(ToolCode::FlashCfgNotFitWithBootheader);
            return false;
        }
    }
    if (!para_file.empty() && valid_flag != "80") {
        fs::path full = ku::resolve_app_path(para_file).lexically_normal();
        ku::printf("The flash para file is ", full.string());
        if (!flash_set_para_main_process(word, loader::read_file(full))) {
            return false;
        }
        _need_handshake = false;
    }
    return true;
}

bool BaseEflashLoader::flash_switch_bank_process(int bank) {
    ku::printf("Flash switch bank");
    if (_need_handshake) {
        ku::printf("Flash switch bank handshake");
        if (!_handshake()) {
            ku::printf("Handshake failed");
            return false;
        }
    }
    std::int64_t t0 = _clock->now_us();
    korv_serial_object->set_timeout(static_cast<double>(_erase_time_out) / 1000.0);
    LinkResponse r = send_cmd("flash_switch_bank", ku::int_to_4bytearray_l(bank));
    if (!r.status.is_ok()) {
        ku::printf("Switch failed");
        restore_default_timeout();
        print_error_code(ToolCode::FlashSwitchBankFail);
        return false;
    }
    ku::printf("Switch bank time cost(ms): ", elapsed_ms(t0));
    restore_default_timeout();
    _flash2_select = bank != 0;
    return true;
}
