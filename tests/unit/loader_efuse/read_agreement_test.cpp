// Efuse and flash OTP reads over the simulated chip with answers corrupted on the line: the
// driver returns the chip's true bytes or fails with the operation's code, never wrong bytes.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "loader/efuse_ops.h"
#include "support/test_data.h"

using namespace efusetest;

namespace {

constexpr const char* kRootPub = "utils/pem/room_root_publickey_ecc.pem";
// More corrupted answers than any read makes with two retries.
constexpr int kEveryAnswer = 100;

enum class Op { efuse, efuse_secure, otp_by_addr, otp_by_index };

struct FlipCase {
    const char* what;
    Op op;
    const char* command;  // the answer that is corrupted
    std::uint32_t index;  // answer byte (4 on: data)
    int times;
    bool agrees;
};

class ReadAgreement : public testing::TestWithParam<FlipCase> {};

}  // namespace

TEST_P(ReadAgreement, ReturnsTheTrueBytesOrFailsWithTheCode) {
    const FlipCase& c = GetParam();
    loomtest::AppDir app;
    const Bytes truth = loomtest::pattern(512, 11);
    korvsim::ChipConfig config = chip_config("kr532rt");
    config.efuse = truth;
    config.security.root_key_pem = app.make_ec_key(kRootPub);
    SimDriver sim(config);
    BaseEflashLoader& driver = *sim.driver;
    const bool otp = c.op == Op::otp_by_addr || c.op == Op::otp_by_index;
    if (otp) {
        // region 1 of the default record (three 1 KiB regions) holds the bytes
        sim.chip->flash(0).otp_program(0x400, truth);
        OtpTarget target;
        target.otpindex = 1;
        target.read = true;
        ASSERT_TRUE(driver.otp().flash_otp_step4_after_size(target));
    }
    for (int i = 0; i < c.times; ++i) {
        sim.chip->faults().add({korvsim::FaultKind::flip, c.command, 1, c.index});
    }
    LogCapture log;
    BytesResult read;
    switch (c.op) {
        case Op::efuse:
        case Op::efuse_secure:
            read = driver.efuse().efuse_read_main_process(0, 512, false, std::nullopt,
                                                          c.op == Op::efuse_secure);
            break;
        case Op::otp_by_addr:
            read = driver.otp().flash_otp_read_by_addr_main_process(0x400, 512, false, {}, {});
            break;
        case Op::otp_by_index:
            read = driver.otp().flash_otp_read_by_index_main_process(1, 512, false, {}, {});
            break;
    }
    ASSERT_EQ(read.first, c.agrees) << log.all();
    if (c.agrees) {
        EXPECT_EQ(read.second, truth);
    } else {
        EXPECT_EQ(recorded_code(), otp ? "0035" : "0020");
        EXPECT_TRUE(log.contains("no two reads returned the same data"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flips, ReadAgreement,
    testing::Values(
        FlipCase{"efuse_once", Op::efuse, "efuse_read", 300, 1, true},
        FlipCase{"efuse_every", Op::efuse, "efuse_read", 300, kEveryAnswer, false},
        FlipCase{"efuse_every_early_byte", Op::efuse, "efuse_read", 10, kEveryAnswer, false},
        FlipCase{"secure_once", Op::efuse_secure, "efuse_security_read", 300, 1, true},
        FlipCase{"secure_every", Op::efuse_secure, "efuse_security_read", 300, kEveryAnswer, false},
        FlipCase{"otp_addr_once", Op::otp_by_addr, "flash_otp_read", 100, 1, true},
        FlipCase{"otp_addr_every", Op::otp_by_addr, "flash_otp_read", 100, kEveryAnswer, false},
        FlipCase{"otp_index_once", Op::otp_by_index, "flash_otp_read_by_index", 100, 1, true},
        FlipCase{"otp_index_every", Op::otp_by_index, "flash_otp_read_by_index", 100, kEveryAnswer,
                 false}),
    [](const auto& info) { return std::string(info.param.what); });
