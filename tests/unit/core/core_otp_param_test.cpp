// Packing of flash OTP parameter bytes into the loader's 12-byte block.
#include <gtest/gtest.h>

#include "core/korv_otp_param.h"

using korv_utils::convert_flash_otp_param_from_bytes;

// Passes byte strings to the packing function and checks its 12-byte block. The first six input
// bytes are fields squeezed into one 32-bit word, stored low byte first, and the eight bytes after
// them are copied behind it. Here every field is at its maximum, which fills bits 0 to 29 and
// gives 0x3FFFFFFF.
TEST(OtpParam, PacksFieldsAndCopiesTheTail) {
    Bytes in{0x3F, 0x3F, 0x3F, 0x3F, 0x0F, 0x03, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    auto r = convert_flash_otp_param_from_bytes(in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.param,
              (Bytes{0xFF, 0xFF, 0xFF, 0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST(OtpParam, MasksHighBitsAndPlacesEachField) {
    // Each field 1, with the bits above its width set to show they are dropped.
    Bytes in{0xC1, 0xC1, 0xC1, 0xC1, 0xF1, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
    auto r = convert_flash_otp_param_from_bytes(in);
    ASSERT_TRUE(r.ok);
    // Field widths 6, 6, 6, 6, 4 and 2 put the starts at bits 0, 6, 12, 18, 24 and 28. The sum is
    // 0x11041041, stored as 41 10 04 11.
    std::uint32_t expected = 1u | 1u << 6 | 1u << 12 | 1u << 18 | 1u << 24 | 1u << 28;
    EXPECT_EQ(Bytes(r.param.begin(), r.param.begin() + 4),
              (Bytes{static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8),
                     static_cast<std::uint8_t>(expected >> 16),
                     static_cast<std::uint8_t>(expected >> 24)}));
}

TEST(OtpParam, ThirteenBytesGiveZeroLastByteAndExtraBytesAreIgnored) {
    // Six field bytes leave seven for the tail, which fill result bytes 4 to 10; byte 11 stays
    // zero.
    Bytes thirteen(13, 0x01);
    auto r = convert_flash_otp_param_from_bytes(thirteen);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.param.size(), 12u);
    EXPECT_EQ(r.param[11], 0x00);
    EXPECT_EQ(r.param[10], 0x01);

    Bytes twenty(20, 0x02);
    auto longer = convert_flash_otp_param_from_bytes(twenty);
    ASSERT_TRUE(longer.ok);
    EXPECT_EQ(Bytes(longer.param.begin() + 4, longer.param.end()), Bytes(8, 0x02));
}

TEST(OtpParam, ShortInputFailsWithMessage) {
    // One byte fewer than the shortest accepted input. A failed result carries a message and no
    // partial block.
    auto r = convert_flash_otp_param_from_bytes(Bytes(12, 0));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Input otp param length must be over 13 bytes");
    EXPECT_TRUE(r.param.empty());
}
