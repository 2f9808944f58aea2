// The flash loader command exchange: frames, the retry rule, the handshake, the clock setting,
// the chip reset and the raw frames the loader also understands.
#include <stdexcept>

#include "core/korv_utils.h"
#include "link/kr_serial_uart.h"
#include "link/probe_link.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_commands.h"
#include "rom/korv_img_loader.h"

namespace ku = korv_utils;

Bytes loader::build_frame(std::uint8_t id, const Bytes& payload) {
    Bytes len = ku::int_to_2bytearray_l(static_cast<std::int64_t>(payload.size()));
    unsigned sum = len[0] + len[1];
    for (auto b : payload) {
        sum += b;
    }
    Bytes frame(4 + payload.size());
    frame[0] = id;
    frame[1] = static_cast<std::uint8_t>(sum & 0xFF);
    frame[2] = len[0];
    frame[3] = len[1];
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

LinkResponse BaseEflashLoader::process_one_cmd(const std::string& name, std::uint8_t id,
                                               const Bytes& payload) {
    korv_serial_object->write(loader::build_frame(id, payload));
    if (loader::is_response_command(name)) {
        return korv_serial_object->deal_response();
    }
    return {korv_serial_object->deal_ack(), {}};
}

LinkResponse BaseEflashLoader::send_cmd(const std::string& name, const Bytes& payload) {
    auto cmd = loader::find_command(name);
    if (!cmd) {
        throw std::logic_error("unknown loader command " + name);
    }
    return process_one_cmd(name, cmd->id, payload);
}

LinkResponse BaseEflashLoader::process_cmd_with_retry(const std::string& name, const Bytes& payload,
                                                      int extra_retries) {
    int limit = _checksum_err_retry_limit + extra_retries;
    LinkResponse r = send_cmd(name, payload);
    for (int retry = 0; !r.status.is_ok() && retry < limit; ++retry) {
        ku::printf("Retry");
        r = send_cmd(name, payload);
    }
    return r;
}

bool BaseEflashLoader::_handshake() {
    double isp_time = get_isp_sh_time();
    LinkStatus result;
    if (ProbeLink* probe = korv_serial_object->as_probe()) {
        korv_serial_object->if_init({device, _probe_sn, speed, chip_type, chip_name});
        result = probe->if_shakehand();
    } else if (_uart != nullptr) {
        // After clk_set the loader listens only at its new speed.
        _uart->repeat_init(
            {device, "", _switched_speed.value_or(boot_speed), chip_type, chip_name});
        HandshakeSettings s{false, 100, 100, true, 0, 2, isp_mode_sign, isp_time, false};
        result = _korv_com_img_loader->toggle_boot_or_handshake(2, s);
    }
    if (!result.is_ok()) {
        print_error_code(ToolCode::EflashLoaderHandshakeFail);
        return false;
    }
    _need_handshake = false;
    return true;
}

bool BaseEflashLoader::set_clock_pll(bool handshake, bool irq_enable, const Bytes& clk_para) {
    ku::printf("Set clock pll");
    if (!handshake_if(handshake, "Handshake")) {
        return false;
    }
    std::int64_t t0 = _clock->now_us();
    Bytes payload = ku::int_to_4bytearray_l(irq_enable ? 1 : 0);
    Bytes sp = ku::int_to_4bytearray_l(speed);
    payload.insert(payload.end(), sp.begin(), sp.end());
    payload.insert(payload.end(), clk_para.begin(), clk_para.end());
    if (!process_cmd_with_retry("clk_set", payload).status.is_ok()) {
        print_error_code(ToolCode::SetClockPllFail);
        return false;
    }
    ku::printf("Set clock time cost(ms): ", elapsed_ms(t0));
    _switched_speed = speed;
    korv_serial_object->repeat_init({device, _probe_sn, speed, chip_type, chip_name});
    korv_serial_object->clear_buf();
    _clock->sleep_ms(10);
    return true;
}

void BaseEflashLoader::reset_cpu(bool) {
    ku::printf("Reset cpu");
    if (ProbeLink* probe = korv_serial_object ? korv_serial_object->as_probe() : nullptr) {
        probe->reset_cpu();  // a probe resets the core itself; there are no reset lines to drive
        return;
    }
    if (_uart == nullptr) {
        return;
    }
    if (_uart->_is_korvanti_chip()) {
        _uart->write(ku::string_to_bytearray("KORVANTIHUB5555DTR0"));
        _clock->sleep_ms(50);
        _uart->write(ku::string_to_bytearray("KORVANTIHUB5555RTS0"));
        _clock->sleep_ms(50);
        _uart->write(ku::string_to_bytearray("KORVANTIHUB5555RTS1"));
        return;
    }
    _uart->set_dtr(1);
    _clock->sleep_ms(50);
    _uart->set_rts(1);
    _clock->sleep_ms(50);
    _uart->set_rts(0);
}

bool BaseEflashLoader::clear_boot_status(bool handshake) {
    ku::printf("Clear boot status at hbn rsvd register");
    if (!handshake_if(handshake, "Flash erase handshake")) {
        return false;
    }
    korv_serial_object->write({0x50, 0x00, 0x08, 0x00, 0x08, 0xF1, 0x00, 0x20, 0, 0, 0, 0});
    korv_serial_object->deal_ack();
    return true;
}
