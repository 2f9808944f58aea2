// Flash OTP operations of the loader driver over the simulated chip: parameters and sizes, the
// lock check of step 4, and erase, read, write and lock by address and by index.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "support/test_data.h"

using namespace efusetest;
namespace ku = korv_utils;

namespace {

// Three 1 KiB regions, lock bits 11-13 read with 05 and 35 (one byte each).
const Bytes kRecord = otp_record(3, 4, 0, 11, {0x05, 0x35}, 1);

// Drives the flash OTP operations against a simulated chip and checks both sides: what the driver
// returns and logs, and which frames it sent. The parameter record given to the chip decides the
// region count, region size and lock bits, so derived fixtures change the record or the request
// and inherit the rest. Most tests first run step4, which loads the sizes and checks the lock
// state, and then erase, read, write or lock. The target is kept between step4 calls, so an
// address range set once stays in force.
class Otp : public testing::Test {
  protected:
    explicit Otp(Bytes record = kRecord, LoaderRequest args = otp_args())
        : sim(config_with(std::move(record)), std::move(args)) {
        // Replaces the 4096 set by SimDriver, so that a write of 300 bytes already needs two
        // frames.
        sim.driver->settings().tx_size = 256;
    }
    // Static, because it supplies a constructor argument before any member of the fixture exists.
    static LoaderRequest otp_args() {
        LoaderRequest a;
        a.flash_otp = true;
        a.write = true;
        return a;
    }
    static korvsim::ChipConfig config_with(Bytes record) {
        korvsim::ChipConfig c = chip_config("kr532rt");
        c.flash.otp_param = std::move(record);
        return c;
    }
    // Step 4's OTP part for a request by index ("" for by address) and the read option.
    bool step4(const std::string& index, bool read = false) {
        // An empty text clears the index left by an earlier call. The start and end addresses are
        // not touched.
        target.otpindex = index.empty() ? std::nullopt : std::optional<int>(std::stoi(index));
        target.read = read;
        return sim.driver->otp().flash_otp_step4_after_size(target);
    }
    std::string file_of(const Bytes& data) {
        // The same file is overwritten on each call, so a returned path is good until the next
        // call.
        app.write("otp.bin", data);
        return app.path("otp.bin").string();
    }
    static Bytes pattern(std::size_t n) { return loomtest::pattern(n, 7); }
    // Frames the host sent with this command ID.
    std::vector<Bytes> frames(std::uint8_t id) {
        std::vector<Bytes> out;
        for (const Bytes& f : sim.port->writes()) {
            // The empty check comes first, as f[0] on an empty frame would be undefined.
            if (!f.empty() && f[0] == id) {
                out.push_back(f);
            }
        }
        return out;
    }

    loomtest::AppDir app;
    SimDriver sim;
    LogCapture log;
    OtpTarget target;
};

}  // namespace

struct SizeCase {
    // A unit is 256 bytes: 4 units make a region of 1024 bytes, and three such regions make 0xC00.
    unsigned regions, units;
    std::int64_t region_size, otp_size;
};

class OtpSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(OtpSizes, ComeFromTheParameterRecord) {
    const SizeCase& c = GetParam();
    korvsim::ChipConfig config = chip_config("kr310");
    config.flash.otp_param = otp_record(c.regions, c.units, 0, 11, {0x05, 0x35}, 1);
    SimDriver sim(config);
    LogCapture log;
    // The sizes are read from the driver after this call, so a failure here has to end the test.
    ASSERT_TRUE(sim.driver->otp().flash_otp_step4_after_size({}));
    EXPECT_EQ(sim.driver->otp().flash_otp_size(), c.otp_size);
    EXPECT_EQ(sim.driver->otp().index_size(), c.region_size);
    EXPECT_TRUE(
        log.contains(ku::to_text("The flash otp size is 0x", c.otp_size == 0xC00 ? "C00" : "400")));
}

INSTANTIATE_TEST_SUITE_P(Records, OtpSizes,
                         testing::Values(SizeCase{3, 4, 1024, 0xC00}, SizeCase{2, 2, 512, 0x400}));

TEST_F(Otp, WritesReadsAndErasesByAddress) {
    ASSERT_TRUE(step4(""));
    // The content before the write is kept as the reference for the erased state, so the test does
    // not depend on a particular blank value.
    Bytes blank =
        sim.driver->otp().flash_otp_read_by_addr_main_process(0x100, 300, false, {}, {}).second;
    Bytes data = pattern(300);
    ASSERT_TRUE(
        sim.driver->otp().flash_otp_write_by_addr_main_process(0x100, file_of(data), false, {}));
    // whole 256-byte transfer blocks of data after the address
    auto writes = frames(0xA1);
    ASSERT_EQ(writes.size(), 2u);
    // Four header bytes and a four-byte address precede the data. The 300 bytes split into 256 and
    // 44, so the transfer size limits the data and not the whole frame.
    EXPECT_EQ(writes[0].size(), 4u + 4 + 256);
    EXPECT_EQ(writes[1].size(), 4u + 4 + 44);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto [ok, read] = sim.driver->otp().flash_otp_read_by_addr_main_process(
        0x100, 300, false, app.path("back.bin").string(),
        [&](std::int64_t cur, std::int64_t total, const std::string& tag, const std::string&) {
            EXPECT_EQ(tag, "APP_VR");
            progress.emplace_back(cur, total);
        });
    ASSERT_TRUE(ok);
    EXPECT_EQ(read, data);
    EXPECT_EQ(app.read("back.bin"), data);
    // The last report must reach the total, also when the length is not a multiple of the transfer
    // size.
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{300}, std::int64_t{300}));

    ASSERT_TRUE(sim.driver->otp().flash_otp_erase_by_addr_main_process(0x100, 300, false));
    EXPECT_EQ(
        sim.driver->otp().flash_otp_read_by_addr_main_process(0x100, 300, false, {}, {}).second,
        blank);
}

TEST_F(Otp, WritesReadsAndErasesByIndex) {
    ASSERT_TRUE(step4("1"));
    Bytes blank =
        sim.driver->otp().flash_otp_read_by_index_main_process(1, 600, false, {}, {}).second;
    Bytes data = pattern(600);
    ASSERT_TRUE(
        sim.driver->otp().flash_otp_write_by_index_main_process(1, file_of(data), false, {}));
    // Unlike a write by address, the 600 bytes are not split, although they exceed the transfer
    // size of 256.
    ASSERT_EQ(frames(0xA8).size(), 1u);  // the whole file in one command
    EXPECT_EQ(sim.driver->otp().flash_otp_read_by_index_main_process(1, 600, false, {}, {}).second,
              data);
    // region 1 starts at 1024 in the OTP area
    EXPECT_EQ(
        sim.driver->otp().flash_otp_read_by_addr_main_process(1024, 600, false, {}, {}).second,
        data);
    ASSERT_TRUE(sim.driver->otp().flash_otp_erase_by_index_main_process(1, false));
    EXPECT_EQ(sim.driver->otp().flash_otp_read_by_index_main_process(1, 600, false, {}, {}).second,
              blank);
}

TEST_F(Otp, TooLargeRequestsAreRefusedBeforeSending) {
    ASSERT_TRUE(step4(""));
    // 0xB00 + 0x101 is 0xC01, one byte past the end of the 0xC00 area.
    EXPECT_FALSE(sim.driver->otp().flash_otp_write_by_addr_main_process(
        0xB00, file_of(pattern(0x101)), false, {}));
    EXPECT_TRUE(log.contains("Error: The write size is out of range."));
    // 1025 bytes are one more than a region holds, although the whole area would have room for
    // them.
    EXPECT_FALSE(sim.driver->otp().flash_otp_write_by_index_main_process(0, file_of(pattern(1025)),
                                                                         false, {}));
    EXPECT_TRUE(log.contains("Error: The write size exceeds flash otp size"));
    EXPECT_FALSE(
        sim.driver->otp().flash_otp_read_by_index_main_process(0, 1025, false, {}, {}).first);
    EXPECT_TRUE(log.contains("Error: read size cannot be larger than index size"));
    // The refusal must come from the driver itself, so none of the three commands may have reached
    // the port.
    EXPECT_TRUE(frames(0xA1).empty());
    EXPECT_TRUE(frames(0xA8).empty());
    EXPECT_TRUE(frames(0xA9).empty());
}

TEST_F(Otp, ALockedRegionRefusesWritingButCanStillBeRead) {
    ASSERT_TRUE(step4("2"));
    Bytes data = pattern(64);
    ASSERT_TRUE(
        sim.driver->otp().flash_otp_write_by_index_main_process(2, file_of(data), false, {}));
    ASSERT_TRUE(sim.driver->otp().flash_otp_lock_by_index_main_process(2));

    // The lock state is checked anew on each step4 call, so the lock made just above is already
    // seen.
    EXPECT_FALSE(step4("2"));
    EXPECT_TRUE(log.contains("warn: flash otp is locked"));
    // A locked region is a different outcome from a bad request: step4 fails, but the request
    // itself counts as valid.
    EXPECT_FALSE(sim.driver->otp().request_invalid());
    EXPECT_TRUE(step4("1"));  // the other regions stay open

    EXPECT_TRUE(step4("2", true));  // a read goes on
    EXPECT_EQ(sim.driver->otp().flash_otp_read_by_index_main_process(2, 64, false, {}, {}).second,
              data);
    // the chip refuses a write to it as well
    EXPECT_FALSE(
        sim.driver->otp().flash_otp_write_by_index_main_process(2, file_of(data), false, {}));
    // The first code since the last clear is the one kept, so this also shows that the refused
    // step4 recorded none.
    EXPECT_EQ(recorded_code(), "0036");
}

TEST_F(Otp, LockByAddressLocksTheRegionsOfTheRange) {
    // 0 to 0x3FF is exactly region 0, as the end address is the last byte and not the one after
    // it.
    ASSERT_TRUE(sim.driver->otp().flash_otp_lock_by_addr_main_process(0, 0x3FF));
    target.start = 0x10;
    // 0x7ff lies in region 1, so the range touches a locked and an open region. One locked region
    // is enough to refuse it.
    target.end = 0x7ff;
    EXPECT_FALSE(step4(""));
    EXPECT_TRUE(log.contains("start addr in index 0"));
    EXPECT_TRUE(log.contains("end addr in index 1"));
    EXPECT_TRUE(log.contains("warn: flash otp is locked"));
    // The end stays at 0x7ff, so the range now lies in region 1 alone. It passes, which also shows
    // that the lock did not spill over.
    target.start = 0x400;
    EXPECT_TRUE(step4(""));
}

struct InvalidCase {
    Bytes record;
    // Index and addresses are texts so that an empty one can mean absent. The addresses are read
    // as hex, and end is used only if start is given.
    std::string index, start, end;
    const char* message;
    // True for a request that is invalid in itself. Then step4 must fail even for a read.
    bool exit;
};

class OtpInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(OtpInvalid, FailsTheCheckWithItsReason) {
    const InvalidCase& c = GetParam();
    korvsim::ChipConfig config = chip_config("kr420e");
    config.flash.otp_param = c.record;
    SimDriver sim(config);
    LogCapture log;
    OtpTarget target;
    target.otpindex = c.index.empty() ? std::nullopt : std::optional<int>(std::stoi(c.index));
    if (!c.start.empty()) {
        target.start = std::stoll(c.start, nullptr, 16);
        target.end = std::stoll(c.end, nullptr, 16);
    }
    target.read = true;  // even a read is refused when the request is invalid
    // As the target is a read, an unknown lock state does not stop it, so the result is simply the
    // opposite of exit.
    EXPECT_EQ(sim.driver->otp().flash_otp_step4_after_size(target), !c.exit);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
    EXPECT_EQ(sim.driver->otp().request_invalid(), c.exit);
}

// Three regions allow the indexes 0 to 2, and index 3 is refused even with four regions. 0xc00 is
// the first address after the area. The record has room for one to three lock bit commands, so
// counts of 0 and 4 are rejected. Two commands of one byte each yield bits 0 to 15, which leaves
// lock bit 20 out of reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtpInvalid,
    testing::Values(
        InvalidCase{kRecord, "3", "", "", "error: otp index must be smaller than 3", true},
        InvalidCase{otp_record(4, 4, 0, 11, {0x05, 0x35}, 1), "3", "", "",
                    "error: invalid otp index", true},
        InvalidCase{kRecord, "", "0", "c00", "error: address is out of range", true},
        // request is fine, but the lock state cannot be known: a read may go on
        InvalidCase{otp_record_count(3, 4, 11, 0), "0", "", "", "lock bit read commands", false},
        InvalidCase{otp_record_count(3, 4, 11, 4), "0", "", "", "lock bit read commands", false},
        InvalidCase{otp_record(3, 4, 0, 20, {0x05, 0x35}, 1), "0", "", "",
                    "only 16 lock bits were read", false}));

class OtpShared : public Otp {
  protected:
    // Sets lb_share to 1 and asks for locking, the combination in which the driver turns locking
    // off.
    OtpShared() : Otp(otp_record(3, 4, 1, 11, {0x05, 0x35}, 1), locking_args()) {}
    static LoaderRequest locking_args() {
        LoaderRequest a = otp_args();
        a.lock = true;
        return a;
    }
};

TEST_F(OtpShared, SharedLockBitsDisableLocking) {
    EXPECT_FALSE(step4("0"));
    EXPECT_TRUE(log.contains("lb_share > 0, lock is disable"));
    EXPECT_TRUE(sim.driver->otp().lock_disabled());
    // Reading needs no lock, so the same region and record pass once the request is a read.
    EXPECT_TRUE(step4("0", true));
}

TEST_F(Otp, WithoutRetriesReadsSendNothingAndWritesSendOnce) {
    ASSERT_TRUE(step4(""));
    // A limit of 0 affects the two directions differently: a read gives up before its first frame,
    // while a write still goes out once.
    sim.driver->session().set_retry_limit(0);
    EXPECT_FALSE(sim.driver->otp().flash_otp_read_by_addr_main_process(0, 16, false, {}, {}).first);
    EXPECT_EQ(recorded_code(), "0035");
    EXPECT_TRUE(frames(0xA2).empty());
    EXPECT_TRUE(
        sim.driver->otp().flash_otp_write_by_addr_main_process(0, file_of(pattern(16)), false, {}));
    EXPECT_EQ(frames(0xA1).size(), 1u);
}

TEST_F(Otp, ReadProgressIsLoggedOnceItsTextWithLineBreaksExceeds50Characters) {
    ASSERT_TRUE(step4(""));
    sim.driver->settings().tx_size = 10;  // 2-byte reads
    // 11 bytes in steps of 2 end with a single byte, so six entries are made: 2, 4, 6, 8, 10 and
    // 11.
    ASSERT_TRUE(sim.driver->otp().flash_otp_read_by_addr_main_process(0, 11, false, {}, {}).first);
    // five entries with their line breaks make 51 characters: one group, then the rest
    EXPECT_TRUE(log.contains("] - Read 2/11\nRead 4/11\nRead 6/11\nRead 8/11\nRead 10/11\n["));
    // The last entry alone stays far below the limit and must still be logged when the read ends.
    EXPECT_TRUE(log.contains("] - Read 11/11\n"));
}

TEST_F(Otp, ParametersAreSetFromTheParameterFile) {
    // two regions of 2 x 256 bytes; lock bits from bit 11, read with 05 and 35, one byte each
    app.write("chips/otp_para.bin", {2, 0, 2, 0, 0, 0, 11, 0, 0, 0x05, 0x35, 0x00, 1, 2});
    ASSERT_TRUE(sim.driver->otp().flash_otp_set_para_main_process("chips/otp_para.bin"));
    ASSERT_TRUE(step4(""));
    // The fixture's record would give 0xC00, so 0x400 shows that the parameters from the file have
    // replaced it.
    EXPECT_EQ(sim.driver->otp().flash_otp_size(), 0x400);
}

TEST_F(Otp, ABadParameterFileRecords003B) {
    EXPECT_FALSE(sim.driver->otp().flash_otp_set_para_main_process("missing.bin"));
    EXPECT_TRUE(log.contains("Flash otp param file is none existent"));
    // Checked before the second call, because the recorded code is the first one since the last
    // clear.
    EXPECT_EQ(recorded_code(), "003B");
    // The file exists this time, so its length of 12 is the reason to refuse it.
    app.write("short.bin", Bytes(12, 1));
    EXPECT_FALSE(sim.driver->otp().flash_otp_set_para_main_process("short.bin"));
    EXPECT_TRUE(log.contains("Error: Input otp param length must be over 13 bytes"));
    // Neither bad file may lead to a command that changes the chip's parameters.
    EXPECT_TRUE(frames(0xA3).empty());
}

class OtpOneLockByte : public Otp {
  protected:
    // One lock bit command (35) of one byte: the offset 11 is taken modulo 8.
    OtpOneLockByte() : Otp(otp_record(3, 4, 0, 11, {0x35}, 1)) {}
};

TEST_F(OtpOneLockByte, UsesTheOffsetModuloEight) {
    // Region 0 has to pass before the lock, otherwise the failure below could not be put down to
    // locking.
    ASSERT_TRUE(step4("0"));
    ASSERT_TRUE(sim.driver->otp().flash_otp_lock_by_index_main_process(0));
    // With a single byte read there are 8 lock bits, and 11 modulo 8 makes bit 3 the one for
    // region 0. Without the modulo, bit 11 would lie outside the byte.
    EXPECT_FALSE(step4("0"));
    EXPECT_TRUE(log.contains("warn: flash otp is locked"));
    // Region 1 uses the next bit, 4, which the lock of region 0 must leave clear.
    EXPECT_TRUE(step4("1"));
}
