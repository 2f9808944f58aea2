// Acknowledgement and response parsing of the serial link (the stream form of the link contract).
#include <string>

#include "core/korv_utils.h"
#include "link/kr_serial_uart.h"

namespace {

std::string as_text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

// A 16-bit little-endian code as four lower-case hex digits, most significant byte first.
std::string code_text(const Bytes& code) {
    return korv_utils::bytearray_to_hexstr(Bytes{code[1], code[0]});
}

}  // namespace

LinkStatus KRSerialUart::deal_ack(bool /*flag*/) {
    const ReadResult ack = read(2);
    if (!ack.complete) {
        korv_utils::printf("The ack data is ", ack.data);
        return LinkStatus(as_text(ack.data));
    }
    const std::string text = as_text(ack.data);
    if (text.find("OK") != std::string::npos) {
        return LinkStatus::ok();
    }
    if (text.find("PD") != std::string::npos) {
        return LinkStatus::pending();
    }
    const ReadResult code = read(2);
    if (!code.complete) {
        korv_utils::printf("err code is ", code.data);
        return LinkStatus::failed();
    }
    const std::string hex = code_text(code.data);
    if (hex == "0a0a") {
        korv_utils::printf("Error: chip is protected or closed");
        return LinkStatus::failed();
    }
    std::string name;
    try {
        name = korv_utils::get_error_code_korv(hex);
    } catch (const KorvError&) {
        // The link contract reports an unknown chip code as an empty (failed) status.
        return LinkStatus();
    }
    LinkStatus status("FL" + hex + "(" + name + ")");
    korv_utils::printf(status);
    return status;
}

LinkResponse KRSerialUart::deal_response() {
    const LinkStatus ack = deal_ack();
    if (ack != "OK") {
        korv_utils::printf("Not ack OK ", ack);
        return {ack, {}};
    }
    const ReadResult len = read(2);
    if (!len.complete) {
        korv_utils::printf("Get length error");
        korv_utils::printf("len error is ", len.data);
        return {LinkStatus("Get length error"), len.data};
    }
    const std::size_t n = len.data[0] | (static_cast<std::size_t>(len.data[1]) << 8);
    ReadResult data = read(n);
    if (!data.complete) {
        korv_utils::printf("Read data error,maybe not get excepted length ", data.data);
        return {LinkStatus("Read data error,maybe not get excepted length"), data.data};
    }
    return {LinkStatus::ok(), std::move(data.data)};
}
