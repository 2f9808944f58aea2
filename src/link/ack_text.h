// Pieces of acknowledgement parsing that the serial stream and the probe mailbox share.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/korv_utils.h"
#include "link/link_status.h"

namespace link_ack {

inline std::string as_text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

// A 16-bit little-endian code as four lower-case hex digits, most significant byte first.
inline std::string code_text(std::uint8_t low, std::uint8_t high) {
    return korv_utils::bytearray_to_hexstr(Bytes{high, low});
}

// "OK" or "PD" when the two acknowledgement bytes hold either; nothing for a failure.
inline std::optional<LinkStatus> ok_or_pending(const Bytes& ack) {
    const std::string text = as_text(ack);
    if (text.find("OK") != std::string::npos) {
        return LinkStatus::ok();
    }
    if (text.find("PD") != std::string::npos) {
        return LinkStatus::pending();
    }
    return std::nullopt;
}

// The chip status name of a code from the chip-side table, or nothing for an unknown code.
inline std::optional<std::string> chip_code_name(const std::string& hex) {
    try {
        return korv_utils::get_error_code_korv(hex);
    } catch (const KorvError&) {
        return std::nullopt;
    }
}

}  // namespace link_ack
