// Flash OTP regions of the simulated flash loader: layout record, lock bits in the status
// registers and the refusals of locked or out-of-range regions.
#include <gtest/gtest.h>

#include "unit/sim/sim_wire.h"

using namespace simtest;

TEST(SimOtp, DefaultRecordDescribesThreeOneKibRegions) {
    LoaderChip loader;
    Bytes answer = loader.send(0xA4);
    ASSERT_EQ(answer.size(), 16u);
    auto otp = korvsim::decode_otp_param(Bytes(answer.begin() + 4, answer.end()));
    EXPECT_EQ(otp.region_cnt, 3u);
    EXPECT_EQ(otp.region_size, 1024u);
    EXPECT_EQ(loader.chip->flash(0).otp_size(), 3072u);
}

TEST(SimOtp, WriteReadByAddressAndByIndex) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0xA1, cat(words({1024 + 10}), {1, 2, 3})), ok());
    EXPECT_EQ(loader.send(0xA2, words({1024 + 10, 3})), response({1, 2, 3}));
    EXPECT_EQ(loader.send(0xA9, words({1, 12})).size(), 4u + 12u);
    EXPECT_EQ(loader.send(0xA8, cat(words({2}), {9})), ok());
    EXPECT_EQ(loader.send(0xA2, words({2048, 1})), response({9}));
    EXPECT_EQ(loader.send(0xA7, words({2})), ok());
    EXPECT_EQ(loader.send(0xA2, words({2048, 1})), response({0xFF}));
}

TEST(SimOtp, LockedRegionShowsInTheStatusRegisterAndRefusesChanges) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0xA5, words({1})), ok());
    // Lock bits at status bits 11.. (commands 05 then 35): region 1 is SR2 bit 4.
    EXPECT_EQ(loader.send(0x37, words({0x35, 1})), response({0x10}));
    EXPECT_EQ(loader.send(0xA1, cat(words({1024}), {0})), fl(0x0006));
    EXPECT_EQ(loader.send(0xA0, words({1000, 100})), fl(0x0003));
    EXPECT_EQ(loader.send(0xA7, words({1})), fl(0x0003));
    EXPECT_EQ(loader.send(0xA8, cat(words({1}), {0})), fl(0x0006));
    EXPECT_EQ(loader.send(0xA1, cat(words({0}), {0})), ok());  // region 0 still open
}

TEST(SimOtp, LockBitsCannotBeClearedButCanBeSetThroughTheStatusRegister) {
    LoaderChip loader;
    loader.send(0xA6, words({0, 100}));  // region 0 by address
    EXPECT_EQ(loader.send(0x38, words({0x31, 1, 0x00})), ok());
    EXPECT_EQ(loader.send(0x37, words({0x35, 1})), response({0x08}));
    EXPECT_EQ(loader.send(0x38, words({0x31, 1, 0x20})), ok());  // sets region 2's bit
    EXPECT_TRUE(loader.chip->flash(0).otp_locked(2));
    EXPECT_FALSE(loader.chip->flash(0).otp_locked(1));
}

TEST(SimOtp, RequestsOutsideTheRegionsAreRefused) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0xA5, words({3})), fl(0x000a));
    EXPECT_EQ(loader.send(0xA6, words({0, 3072})), fl(0x000a));
    EXPECT_EQ(loader.send(0xA1, cat(words({3071}), {1, 2})), fl(0x0005));
    EXPECT_EQ(loader.send(0xA9, words({0, 1025})), fl(0x0505));
    EXPECT_EQ(loader.send(0xA0, words({0, 0})), fl(0x0002));
}

TEST(SimOtp, NewRecordChangesTheLayout) {
    LoaderChip loader;
    // two regions of 512 bytes, one lock bit command 35 of one byte, lock bits from bit 3
    Bytes record{0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x00, 0x35, 0x00, 0x00, 0x01, 0x01};
    EXPECT_EQ(loader.send(0xA3, record), ok());
    EXPECT_EQ(loader.send(0xA4), response(record));
    EXPECT_EQ(loader.chip->flash(0).otp_size(), 1024u);
    EXPECT_EQ(loader.send(0xA5, words({1})), ok());
    EXPECT_EQ(loader.send(0x37, words({0x35, 1})), response({0x10}));
    EXPECT_EQ(loader.send(0xA3, Bytes(11, 0)), fl(0x0008));
}
