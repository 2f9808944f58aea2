// Acknowledgement and response parsing of the serial link (the stream form of the link contract).
#include <string>

#include "core/korv_utils.h"
#include "link/ack_text.h"
#include "link/kr_serial_uart.h"

using link_ack::as_text;

// Reads in up to two steps: two bytes of acknowledgement and, when ok_or_pending does not settle
// those, two bytes of error code. The code has to be taken off the line here, or its bytes would
// be read as the start of the next answer.
LinkStatus KRSerialUart::deal_ack(bool /*flag*/) {
    const ReadResult ack = read(2);
    if (!ack.complete) {
        korv_utils::printf("The ack data is ", ack.data);
        // What did arrive becomes the status text, so a caller can tell a cut-off answer from a
        // reported code.
        return LinkStatus(as_text(ack.data));
    }
    if (auto status = link_ack::ok_or_pending(ack.data)) {
        return *status;
    }
    const ReadResult code = read(2);
    if (!code.complete) {
        korv_utils::printf("err code is ", code.data);
        return LinkStatus::failed();
    }
    const std::string hex = link_ack::code_text(code.data[0], code.data[1]);
    if (hex == "0a0a") {
        korv_utils::printf("Error: chip is protected or closed");
        return LinkStatus::failed();
    }
    const auto name = link_ack::chip_code_name(hex);
    if (!name) {
        // The link contract reports an unknown chip code as an empty (failed) status.
        return LinkStatus();
    }
    LinkStatus status("FL" + hex + "(" + *name + ")");
    korv_utils::printf(status);
    return status;
}

LinkResponse KRSerialUart::deal_response() {
    const LinkStatus ack = deal_ack();
    // Length and data are read only after an OK; with another status the response carries no
    // bytes.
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
    // The length comes low byte first: 0x34 0x12 gives 0x1234, 4660 bytes. Two bytes limit it to
    // 65535.
    const std::size_t n = len.data[0] | (static_cast<std::size_t>(len.data[1]) << 8);
    ReadResult data = read(n);
    if (!data.complete) {
        korv_utils::printf("Read data error,maybe not get excepted length ", data.data);
        return {LinkStatus("Read data error,maybe not get excepted length"), data.data};
    }
    return {LinkStatus::ok(), std::move(data.data)};
}
