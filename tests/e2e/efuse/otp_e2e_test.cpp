// LoomLine's flash OTP runs against korvsim: write, read, erase and lock by region index and by
// address, a locked region, an invalid index, shared lock bits and OTP sizes from the record.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "support/loom_harness.h"

namespace ku = korv_utils;

namespace {

using loomtest::pattern;

// A parameter record as korvsim takes it (24 hex digits): regions, region size in 256-byte
// units, shared lock bits, lock bits from bit 11 read with 05 and 35, one byte each.
std::string otp_param(unsigned regions, unsigned units, unsigned lb_share) {
    // Twelve bytes make the 24 hex digits; bytes not set here stay zero.
    Bytes r(12, 0);
    r[0] = static_cast<std::uint8_t>(regions);
    // The region size is a 12-bit number split over two bytes: its low four bits go to the upper
    // half of r[1], the rest to r[2]. For 4 units that gives 0x40 and 0x00; a size above 0xFFF
    // would lose its top bits.
    r[1] = static_cast<std::uint8_t>((units & 0x0F) << 4);
    r[2] = static_cast<std::uint8_t>(units >> 4);
    r[3] = static_cast<std::uint8_t>(lb_share << 4);
    r[4] = 11;
    r[7] = 0x05;
    r[8] = 0x35;
    r[10] = 1;
    r[11] = 2;
    return ku::bytearray_to_hexstr(r);
}

// GoogleTest builds a new fixture for each test, so a region locked in one test does not stay
// locked for the next. Each test calls start() before its first otp() run.
class OtpE2e : public testing::Test {
  protected:
    // The defaults give three regions of 4 * 256 = 0x400 bytes with no shared lock bits. lb_share
    // comes first here but last in otp_param.
    void start(unsigned lb_share = 0, unsigned regions = 3, unsigned units = 4) {
        run.start_chip({"--chip", "kr532rt", "--otp-param", otp_param(regions, units, lb_share)});
    }
    loomtest::LoomLineResult otp(std::vector<std::string> args) {
        // args is taken by value, so the common words can be put in front without touching the
        // caller's list.
        args.insert(args.begin(), {"--chipname", "kr532rt", "--flash_otp"});
        return run.on_chip(args);
    }
    loomtest::LoomHarness run;
};

}  // namespace

TEST_F(OtpE2e, WritesReadsAndErasesByIndex) {
    start();
    run.app.write("otp.bin", pattern(0x100, 1));
    loomtest::LoomLineResult w = otp({"--write", "--otpindex", "1", "--file", "@otp.bin"});
    ASSERT_TRUE(loomtest::ran(w, 0));
    loomtest::LoomLineResult r =
        otp({"--read", "--otpindex", "1", "--len", "0x100", "--file", "@back.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("back.bin"), pattern(0x100, 1));
    // region 1 starts at 0x400 of the OTP area
    r = otp({"--read", "--start", "0x400", "--end", "0x4ff", "--file", "@addr.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("addr.bin"), pattern(0x100, 1));

    loomtest::LoomLineResult e = otp({"--erase", "--otpindex", "1"});
    ASSERT_TRUE(loomtest::ran(e, 0));
    r = otp({"--read", "--otpindex", "1", "--len", "0x100", "--file", "@erased.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("erased.bin"), Bytes(0x100, 0xFF));
}

TEST_F(OtpE2e, WritesReadsAndErasesByAddress) {
    start();
    // 300 bytes from 0x100 end at 0x100 + 300 - 1 = 0x22b, the --end of the reads below. The
    // length is not a multiple of 256, so the last part is a short one.
    run.app.write("otp.bin", pattern(300, 7));
    loomtest::LoomLineResult w = otp({"--write", "--start", "0x100", "--file", "@otp.bin"});
    ASSERT_TRUE(loomtest::ran(w, 0));
    loomtest::LoomLineResult r =
        otp({"--read", "--start", "0x100", "--end", "0x22b", "--file", "@back.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    EXPECT_EQ(run.app.read("back.bin"), pattern(300, 7));
    // The erase covers the whole of region 0, not just the bytes written.
    loomtest::LoomLineResult e = otp({"--erase", "--start", "0x0", "--end", "0x3ff"});
    ASSERT_TRUE(loomtest::ran(e, 0));
    r = otp({"--read", "--start", "0x100", "--end", "0x22b", "--file", "@erased.bin"});
    EXPECT_EQ(run.app.read("erased.bin"), Bytes(300, 0xFF));
}

TEST_F(OtpE2e, ALockedRegionRefusesWritingAndCanStillBeRead) {
    start();
    run.app.write("otp.bin", pattern(64, 3));
    // One run both writes and locks, so the data has to go in before the lock takes effect.
    loomtest::LoomLineResult w =
        otp({"--write", "--lock", "--otpindex", "2", "--file", "@otp.bin"});
    ASSERT_TRUE(loomtest::ran(w, 0, "flash otp lock by index"));

    run.app.write("again.bin", pattern(64, 9));
    loomtest::LoomLineResult again = otp({"--write", "--otpindex", "2", "--file", "@again.bin"});
    EXPECT_TRUE(loomtest::ran(again, 1, "warn: flash otp is locked"));

    loomtest::LoomLineResult r =
        otp({"--read", "--otpindex", "2", "--len", "0x40", "--file", "@back.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0));
    // The first pattern, not the one from again.bin, must come back: the refused write changed
    // nothing.
    EXPECT_EQ(run.app.read("back.bin"), pattern(64, 3));
}

TEST_F(OtpE2e, LockByAddressLocksTheRange) {
    start();
    run.app.write("otp.bin", pattern(16, 2));
    loomtest::LoomLineResult w = otp({"--write", "--lock", "--start", "0x0", "--file", "@otp.bin"});
    ASSERT_TRUE(loomtest::ran(w, 0, "Start to lock"));
    // The first run wrote only bytes 0x0 to 0xf. This write starts past them at 0x20 but is still
    // in region 0, so its refusal shows that the lock reaches beyond the written bytes.
    loomtest::LoomLineResult again = otp({"--write", "--start", "0x20", "--file", "@otp.bin"});
    EXPECT_TRUE(loomtest::ran(again, 1, "warn: flash otp is locked"));
}

TEST_F(OtpE2e, IndexThreeIsRefused) {
    start();
    loomtest::LoomLineResult r =
        otp({"--read", "--otpindex", "3", "--len", "0x10", "--file", "@back.bin"});
    EXPECT_TRUE(loomtest::ran(r, 1, "error: otp index must be smaller than 3"));
}

TEST_F(OtpE2e, SharedLockBitsDisableLocking) {
    start(1);
    run.app.write("otp.bin", pattern(16, 4));
    loomtest::LoomLineResult w =
        otp({"--write", "--lock", "--otpindex", "0", "--file", "@otp.bin"});
    EXPECT_TRUE(loomtest::ran(w, 1, "lb_share > 0, lock is disable"));
    // The run must fail without reporting a lock, and the read below shows that the region is
    // still readable.
    EXPECT_FALSE(w.has("flash otp lock by index"));
    loomtest::LoomLineResult r =
        otp({"--read", "--otpindex", "0", "--len", "0x10", "--file", "@back.bin"});
    EXPECT_TRUE(loomtest::ran(r, 0));
}

TEST_F(OtpE2e, SizesComeFromTheParameterRecord) {
    start(0, 2, 2);  // two regions of 512 bytes
    loomtest::LoomLineResult r =
        otp({"--read", "--start", "0x0", "--end", "0x3ff", "--file", "@all.bin"});
    ASSERT_TRUE(loomtest::ran(r, 0, "The flash otp size is 0x400"));
    EXPECT_EQ(run.app.read("all.bin").size(), 0x400u);
    // As --end is inclusive, 0x400 asks for one byte past the area and the run must fail.
    r = otp({"--read", "--start", "0x0", "--end", "0x400", "--file", "@more.bin"});
    EXPECT_TRUE(loomtest::ran(r, 1));
}
