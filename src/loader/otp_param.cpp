// Decoding of the flash OTP parameter record and the lock state text.
#include "loader/otp_param.h"

#include <algorithm>

namespace otp {

namespace {

// `width` bits from bit `lo` of the little-endian record.
unsigned field(const Bytes& record, unsigned lo, unsigned width) {
    unsigned value = 0;
    for (unsigned i = 0; i < width; ++i) {
        unsigned bit = lo + i;
        if (bit / 8 < record.size() && ((record[bit / 8] >> (bit % 8)) & 1U) != 0) {
            value |= 1U << i;
        }
    }
    return value;
}

}  // namespace

OtpParam decode_otp_param(const Bytes& record) {
    OtpParam p;
    p.region_cnt = field(record, 0, 6);
    p.secreg_size = field(record, 12, 6);
    p.lb_share = field(record, 28, 2);
    p.lb_offset = field(record, 32, 8);
    p.lb_read_cmd[0] = field(record, 56, 8);
    p.lb_read_cmd[1] = field(record, 64, 8);
    p.lb_read_cmd[2] = field(record, 72, 8);
    p.lb_read_len = field(record, 80, 8);
    p.lb_read_cmd_count = field(record, 88, 8);
    return p;
}

std::pair<std::int64_t, std::int64_t> flash_otp_sizes(const OtpParam& param) {
    std::int64_t region = static_cast<std::int64_t>(param.secreg_size) * 256;
    return {region, static_cast<std::int64_t>(param.region_cnt) * region};
}

std::string lock_state_bits(const std::vector<Bytes>& reads, std::size_t bit_count) {
    std::string msb_first;
    for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
        for (std::uint8_t byte : *it) {
            for (int b = 7; b >= 0; --b) {
                msb_first += ((byte >> b) & 1U) != 0 ? '1' : '0';
            }
        }
    }
    // As a number written in binary: no leading zeros, but at least `bit_count` digits.
    std::size_t first_one = msb_first.find('1');
    std::string digits = first_one == std::string::npos ? "0" : msb_first.substr(first_one);
    if (digits.size() < bit_count) {
        digits.insert(0, bit_count - digits.size(), '0');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace otp
