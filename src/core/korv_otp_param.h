// Packing of a flash OTP parameter file's bytes into the 12-byte block the flash loader takes.
#pragma once

#include <string>

#include "core/bytes.h"

namespace korv_utils {

struct OtpParamResult {
    bool ok = false;
    Bytes param;          // 12 bytes when ok
    std::string message;  // failure text when not ok
};

// Input of at least 13 bytes (bytes after the 14th are ignored) to the 12-byte little-endian
// block: bits 0-5, 6-11, 12-17, 18-23 = low 6 bits of input bytes 0..3; bits 24-27 = low 4 bits of
// byte 4; bits 28-29 = low 2 bits of byte 5; bits 30-31 zero; output bytes 4..11 = input bytes
// 6..13 (a missing 14th byte gives zero). Fewer than 13 bytes: not ok, message
// "Input otp param length must be over 13 bytes".
OtpParamResult convert_flash_otp_param_from_bytes(const Bytes& data);

}  // namespace korv_utils
