// The flash OTP parameter record (12 bytes, one little-endian 96-bit number) as the driver reads
// it, the OTP sizes it gives, and the lock state built from the lock bit register reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace otp {

struct OtpParam {
    unsigned region_cnt = 0;              // bits 0-5
    unsigned secreg_size = 0;             // bits 12-17, in units of 256 bytes
    unsigned lb_share = 0;                // bits 28-29
    unsigned lb_offset = 0;               // bits 32-39
    unsigned lb_read_cmd[3] = {0, 0, 0};  // bits 56-63, 64-71, 72-79
    unsigned lb_read_len = 0;             // bits 80-87
    unsigned lb_read_cmd_count = 0;       // bits 88-95
};

// Missing bytes of a short record read as zero.
OtpParam decode_otp_param(const Bytes& record);

// (region size, OTP size) in bytes.
std::pair<std::int64_t, std::int64_t> flash_otp_sizes(const OtpParam& param);

// The lock state: bit 0 first, one character '0' or '1' per bit. `reads` are the register
// bytes of each successful lock bit command in command order; they are joined with the last
// command's bytes first, read as one binary number and written with at least `bit_count`
// digits before reversing.
std::string lock_state_bits(const std::vector<Bytes>& reads, std::size_t bit_count);

}  // namespace otp
