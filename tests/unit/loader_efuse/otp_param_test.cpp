// The flash OTP parameter record and the lock state text.
#include <gtest/gtest.h>

#include "efuse_test_env.h"
#include "loader/otp_param.h"

using namespace otp;

using efusetest::otp_record;

TEST(OtpParam, DecodesTheFieldsTheDriverUses) {
    OtpParam p = decode_otp_param(otp_record(3, 4, 2, 11, {0x05, 0x35, 0x15}, 1));
    EXPECT_EQ(p.region_cnt, 3u);
    EXPECT_EQ(p.secreg_size, 4u);
    EXPECT_EQ(p.lb_share, 2u);
    EXPECT_EQ(p.lb_offset, 11u);
    EXPECT_EQ(p.lb_read_cmd[0], 0x05u);
    EXPECT_EQ(p.lb_read_cmd[1], 0x35u);
    EXPECT_EQ(p.lb_read_cmd[2], 0x15u);
    EXPECT_EQ(p.lb_read_len, 1u);
    EXPECT_EQ(p.lb_read_cmd_count, 3u);
}

TEST(OtpParam, SizesComeFromRegionCountAndRegionSize) {
    auto [region, total] = flash_otp_sizes(decode_otp_param(otp_record(3, 4, 0, 0, {0x05}, 1)));
    EXPECT_EQ(region, 1024);
    EXPECT_EQ(total, 0xC00);
    EXPECT_EQ(flash_otp_sizes(decode_otp_param({})).second, 0);
}

struct LockCase {
    std::vector<Bytes> reads;
    std::size_t bits;
    std::string state;
};

class OtpLockState : public testing::TestWithParam<LockCase> {};

TEST_P(OtpLockState, LastCommandFirstThenReversed) {
    EXPECT_EQ(lock_state_bits(GetParam().reads, GetParam().bits), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtpLockState,
    testing::Values(LockCase{{{0x02}, {0x00}}, 16, "0100000000000000"},  // joined 0002
                    LockCase{{{0x00}, {0x08}}, 16, "0000000000010000"},  // bit 11
                    LockCase{{{0x80}}, 8, "00000001"}, LockCase{{}, 8, "00000000"},
                    // two bytes from one command: the padding keeps 8 digits at least
                    LockCase{{{0x00, 0x01}}, 8, "10000000"}));
