// The probe links' mailbox exchange, acknowledgement and response reading and probe handshake.
#include "link/mailbox_link.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/korv_utils.h"
#include "link/ack_text.h"

namespace {

const char* const kTimeoutText = "waiting response time out";

Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

std::uint32_t probe_address(std::string_view text) {
    return static_cast<std::uint32_t>(std::stoul(std::string(text), nullptr, 16));
}

void MailboxLink::take_probe_settings(const LinkOpenParams& params,
                                      const chipsupport::ProbeLoadCfg& cfg) {
    _places = {probe_address(cfg.shake_hand_addr), probe_address(cfg.data_addr)};
    _run_addr = cfg.run_addr;
    _speed = params.speed;
    _chip_type = params.chip_type;
    _chip_name = params.chip_name;
}

void MailboxLink::write(const Bytes& frame) {
    const MailboxPlaces places = mailbox();
    if_raw_write(places.data, frame);
    if_raw_write(places.handshake, le32(kMailboxHrdy));
}

ReadResult MailboxLink::read(std::size_t n) {
    const MailboxPlaces places = mailbox();
    const std::int64_t start_ms = _clock.now_ms();
    const Bytes sack = le32(kMailboxSack);
    const auto flagged = [&] {
        const Bytes flag = if_raw_read(places.handshake, handshake_poll_len());
        return flag.size() >= sack.size() && std::equal(sack.begin(), sack.end(), flag.begin());
    };
    while (!flagged()) {
        if (_clock.now_ms() - start_ms >= _rx_timeout_ms) {
            const std::string text = kTimeoutText;
            return {false, Bytes(text.begin(), text.end())};
        }
        _clock.sleep_ms(1);
    }
    Bytes data = if_raw_read(places.data, n);
    return {data.size() == n, std::move(data)};
}

LinkStatus MailboxLink::deal_ack(bool /*flag*/) {
    const ReadResult ack = read(2);
    if (!ack.complete) {
        korv_utils::printf("ack:", ack.data);
        return LinkStatus(link_ack::as_text(ack.data));
    }
    if (auto status = link_ack::ok_or_pending(ack.data)) {
        return *status;
    }
    const ReadResult block = read(4);
    if (!block.complete) {
        korv_utils::printf("err_code:", block.data);
        return LinkStatus::failed();
    }
    const std::string hex = link_ack::code_text(block.data[2], block.data[3]);
    const auto name = link_ack::chip_code_name(hex);
    LinkStatus status(name ? "FL" + hex + "(" + *name + ")" : "FL" + hex + " unknown");
    korv_utils::printf(status);
    return status;
}

LinkResponse MailboxLink::deal_response() {
    const LinkStatus ack = deal_ack();
    if (ack != "OK") {
        korv_utils::printf("Not ack OK ", ack);
        return {ack, {}};
    }
    const ReadResult header = read(reply_header_len());
    if (!header.complete) {
        korv_utils::printf("Get length error ", header.data);
        return {LinkStatus("Get length error"), header.data};
    }
    const std::size_t n = header.data[2] | (static_cast<std::size_t>(header.data[3]) << 8);
    ReadResult block = read(n + 4);
    if (!block.complete) {
        korv_utils::printf("Read data error ", block.data);
        return {LinkStatus("Read data error"), block.data};
    }
    return {LinkStatus::ok(), Bytes(block.data.begin() + 4, block.data.end())};
}

void MailboxLink::set_timeout(double seconds) {
    _rx_timeout_ms = std::llround(seconds * 1000.0);
}

double MailboxLink::get_timeout() const {
    return static_cast<double>(_rx_timeout_ms) / 1000.0;
}

LinkStatus MailboxLink::if_shakehand(const ProbeShakehandSettings& /*settings*/) {
    write(Bytes{0x00});
    const ReadResult ack = read(2);
    korv_utils::printf(ack.data);
    if (link_ack::as_text(ack.data).find("OK") == std::string::npos) {
        return LinkStatus::failed();
    }
    send_password();
    _clock.sleep_ms(30);
    return LinkStatus::ok();
}
