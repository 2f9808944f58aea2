// The flash identification operations: JEDEC ID and size, flash parameter blocks and files, and
// the bank switch.
#include <filesystem>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "loader/flash_ops.h"
#include "loader/korv_flash_select.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// The smallest capacity code the size rule covers: 2^19 bytes, 512 KiB.
constexpr int kMinCapacityBits = 19;

}  // namespace

// Needs at least four bytes in the answer and passes on exactly the first four, which
// read_jedec_id relies on when it cuts the hex text.
BytesResult FlashOps::flash_read_jedec_id_process() {
    ku::printf("========= flash read jedec id =========");
    if (!_session.ensure_handshake("Flash load handshake")) {
        return {false, {}};
    }
    LinkResponse r = _session.send_cmd("flash_read_jid", {});
    ku::printf("Read flash jedec id");
    if (!r.status.is_ok() || r.data.size() < 4) {
        loader::print_error_code(ToolCode::ReadFlashJedecIdFail);
        return {false, {}};
    }
    ku::printf("The read data is ", ku::bytearray_to_hexstr(r.data));
    return {true, Bytes(r.data.begin(), r.data.begin() + 4)};
}

bool FlashOps::read_jedec_id(std::string& id, std::string& valid_flag) {
    auto [ok, data] = flash_read_jedec_id_process();
    if (!ok) {
        loader::print_error_code(ToolCode::ReadFlashJedecIdFail);
        return false;
    }
    _session.handshake_done();
    std::string hex = ku::bytearray_to_hexstr(data);
    // Four bytes make eight hex digits: EF401880 gives the ID EF4018 and the validity byte 80. On
    // failure neither output is touched.
    id = hex.substr(0, 6);
    valid_flag = hex.substr(6, 2);
    return true;
}

// Takes the size from the third ID byte, the fifth and sixth digits, so the text must have at
// least four characters or substr throws. The result is 0 when there is no capacity code, -1 when
// the code is invalid, else the size in bytes.
std::int64_t FlashOps::flash_get_size(const std::string& jedec_id) {
    int c = static_cast<int>(loader::parse_hex(jedec_id.substr(4, 2)).value_or(0));
    ku::printf("The jedec id is ", jedec_id);
    _session.events().fact(run_events::Fact::jedec_id, jedec_id);
    ku::printf("The capacity id is ", c);
    // Text that is not hex also ends here, because it was turned into 0 above; no error is
    // reported for it.
    if (c == 0) {
        return 0;
    }
    // Only the low five bits count, so 0x18 and 0x38 both give 24, which is 16 MiB. The largest
    // shift is 31, which needs the 64-bit one below.
    int bits = c & 0x1F;
    if (bits < kMinCapacityBits) {
        // No serial NOR part codes a size below 512 KiB this way; the ID is not trustworthy.
        ku::printf(loader::format("Error: The flash capacity id 0x%02X gives no valid flash size",
                                  static_cast<unsigned>(c)));
        loader::print_error_code(ToolCode::FlashIdentifyFail);
        return -1;
    }
    return std::int64_t{1} << bits;
}

bool FlashOps::flash_set_para_main_process(std::uint32_t word, const Bytes& para) {
    ku::printf("========= flash set config =========");
    // This check comes before the handshake, so a skipped block causes no traffic and counts as
    // success. Blocks of 13 bytes or fewer are not checked and are sent.
    if (para.size() > 13 && para[13] == 0xFF) {
        ku::printf("Skip set flash para due to flash id is 0xFF");
        return true;
    }
    if (!_session.ensure_handshake("Flash set param handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    Bytes payload = ku::int_to_4bytearray_l(word);
    payload.insert(payload.end(), para.begin(), para.end());
    if (!_session.process_cmd_with_retry("flash_set_para", payload).status.is_ok()) {
        loader::print_error_code(ToolCode::FlashSetParaFail);
        return false;
    }
    ku::printf("Set para time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

std::pair<bool, std::string> FlashOps::get_flash_conf(const std::string& jedec_id) const {
    fs::path folder = ku::app_path() / "utils" / "flash";
    fs::path path = folder / korv_flash_select::get_suitable_file_name(folder, jedec_id);
    // The error code overload makes a missing path come back as not found instead of an exception.
    std::error_code ec;
    return {fs::is_regular_file(path, ec), path.string()};
}

// Keeps the file and the returned block in step: a found configuration is written to the file and
// returned, while an empty result goes with the file being removed.
Bytes FlashOps::flash_para_update(const std::string& file, const std::string& jedec_id) {
    auto [found, conf] = get_flash_conf(jedec_id);
    if (!found) {
        ku::printf("The flash config is not found, use default");
        // What the file holds was made for another flash: it must not be sent to this one.
        std::error_code ec;
        fs::remove(ku::resolve_app_path(file), ec);
        return {};
    }
    ku::printf("The flash config is found");
    const auto& table =
        chipsupport::get_chip_module(_settings.chip_type).bootheader_cfg_keys.fields;
    Bytes block = korv_flash_select::update_flash_para_from_cfg(table, conf).block;
    loader::write_file(ku::resolve_app_path(file), block);
    return block;
}

bool FlashOps::flash_switch_bank_process(int bank) {
    ku::printf("Flash switch bank");
    if (!_session.handshake_or_report(_session.need_handshake(), "Flash switch bank handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    // The setting is in milliseconds and the time-out in seconds, so 10000 becomes 10.0.
    ScopedTimeout timeout(_session, static_cast<double>(_settings.erase_time_out) / 1000.0);
    LinkResponse r = _session.send_cmd("flash_switch_bank", ku::int_to_4bytearray_l(bank));
    if (!r.status.is_ok()) {
        ku::printf("Switch failed");
        loader::print_error_code(ToolCode::FlashSwitchBankFail);
        return false;
    }
    ku::printf("Switch bank time cost(ms): ", _session.elapsed_ms(t0));
    // Changed only after the chip confirmed the switch, because the address shift in
    // flash_load_opt, the size check and bank_base all follow it. Any bank other than 0 counts as
    // flash 2.
    _flash2_select = bank != 0;
    return true;
}
