// Packing of flash OTP parameter bytes.
#include "core/korv_otp_param.h"

#include <cstdint>

namespace korv_utils {

// Packs the low bits of the first six input bytes into one 30-bit word, stores it low byte first
// and copies up to eight further bytes behind it.
OtpParamResult convert_flash_otp_param_from_bytes(const Bytes& data) {
    if (data.size() < 13) {
        return {false, {}, "Input otp param length must be over 13 bytes"};
    }
    // Inputs 1, 2, 0, 0, 0, 0 give 1 | 2 << 6 = 0x81, so the block starts 81 00 00 00.
    std::uint32_t word = (data[0] & 0x3Fu) | (data[1] & 0x3Fu) << 6 | (data[2] & 0x3Fu) << 12 |
                         (data[3] & 0x3Fu) << 18 | (data[4] & 0x0Fu) << 24 |
                         (data[5] & 0x03u) << 28;
    Bytes param(12, 0);
    for (int i = 0; i < 4; ++i) {
        param[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    for (std::size_t i = 6; i < 14 && i < data.size(); ++i) {
        param[i - 2] = data[i];
    }
    return {true, param, ""};
}

}  // namespace korv_utils
