// Fault injection: parsing the texts and each kind's effect on the chip's answers.
#include <gtest/gtest.h>

#include "unit/sim/sim_wire.h"

using namespace simtest;
using korvsim::FaultKind;

struct ParseCase {
    const char* text;
    bool valid;
    FaultKind kind;
    std::uint32_t count;
    std::uint32_t arg;
};

class SimFaultParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SimFaultParse, ReadsTheTextOrExplainsWhyNot) {
    std::string error;
    auto fault = korvsim::parse_fault(GetParam().text, error);
    ASSERT_EQ(fault.has_value(), GetParam().valid) << GetParam().text;
    if (fault) {
        EXPECT_EQ(fault->kind, GetParam().kind);
        EXPECT_EQ(fault->count, GetParam().count);
        EXPECT_EQ(fault->arg, GetParam().arg);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SimFaultParse,
    testing::Values(ParseCase{"refuse:flash_write:2:0103", true, FaultKind::refuse, 2, 0x0103},
                    ParseCase{"silent:flash_read_jid", true, FaultKind::silent, 1, 0},
                    ParseCase{"digest:flash_xip_readSha", true, FaultKind::digest, 1, 0},
                    ParseCase{"drop:flash_read:5", true, FaultKind::drop, 1, 5},
                    ParseCase{"flip:get_boot_info:0", true, FaultKind::flip, 1, 0},
                    ParseCase{"slow:flash_erase:300", true, FaultKind::slow, 1, 300},
                    ParseCase{"weak:efuse_write:1029", true, FaultKind::weak, 1, 1029},
                    ParseCase{"refuse:flash_write:0:0103", false, {}, 0, 0},
                    ParseCase{"refuse:flash_write:1:13", false, {}, 0, 0},
                    ParseCase{"drop:flash_read", false, {}, 0, 0},
                    ParseCase{"explode:flash_read", false, {}, 0, 0},
                    ParseCase{"slow::5", false, {}, 0, 0}));

namespace {

korvsim::Fault fault(const char* text) {
    std::string error;
    return *korvsim::parse_fault(text, error);
}

}  // namespace

TEST(SimFaults, RefusalCountsDownThenTheCommandRuns) {
    LoaderChip loader;
    loader.chip->faults().add(fault("refuse:flash_read_jid:2:0103"));
    EXPECT_EQ(loader.send(0x36), fl(0x0103));
    EXPECT_EQ(loader.send(0x36), fl(0x0103));
    EXPECT_EQ(loader.send(0x36), response({0xC8, 0x40, 0x16, 0}));
}

TEST(SimFaults, SilentCommandStillTakesEffect) {
    LoaderChip loader;
    loader.chip->faults().add(fault("silent:flash_write"));
    EXPECT_EQ(loader.send(0x31, cat(words({0}), {0x00})), Bytes());
    EXPECT_EQ(loader.send(0x32, words({0, 1})), response({0x00}));
}

TEST(SimFaults, AnswerShapingKinds) {
    LoaderChip loader;
    loader.chip->faults().add(fault("digest:flash_readSha"));
    loader.chip->faults().add(fault("drop:flash_read_jid:4"));
    loader.chip->faults().add(fault("flip:flash_read:0"));
    Bytes digest = korvsim::sha256(Bytes(16, 0xFF));
    Bytes answer = loader.send(0x3d, words({0, 16}));
    EXPECT_NE(answer, response(digest));
    EXPECT_EQ(answer.size(), 36u);
    EXPECT_EQ(loader.send(0x36), (Bytes{'O', 'K', 4, 0, 0x40, 0x16, 0}));
    EXPECT_EQ(loader.send(0x32, words({0, 1})), (Bytes{'O' ^ 0xFF, 'K', 1, 0, 0xFF}));
    EXPECT_EQ(loader.send(0x3d, words({0, 16})), response(digest));  // each fires once
}

TEST(SimFaults, SlowAnswerComesAfterItsDelay) {
    LoaderChip loader;
    loader.chip->faults().add(fault("slow:flash_read_jid:300"));
    EXPECT_EQ(loader.send(0x36), Bytes());
    ASSERT_TRUE(loader.chip->next_due_us().has_value());
    EXPECT_EQ(*loader.chip->next_due_us(), 300'000);
    loader.clock.advance_us(300'000);
    EXPECT_EQ(loader.chip->poll(), response({0xC8, 0x40, 0x16, 0}));
}

TEST(SimFaults, BootRomCommandsAndTheSyncCanBeTargeted) {
    FakeClock clock;
    korvsim::SimChip chip(korvsim::ChipConfig{}, clock);
    chip.faults().add(fault("silent:sync"));
    chip.faults().add(fault("refuse:get_boot_info:1:ffff"));
    EXPECT_EQ(chip.feed(Bytes(20, 0x55)), Bytes());
    EXPECT_EQ(chip.feed(cmd(0x10, {}, false)), fl(0xffff));
}

// Efuse bit 1029 is bit 5 of byte 128: a write that does not set it leaves the fault armed, the
// first that does is answered "OK" without blowing it, and a later write blows it.
TEST(SimFaults, AWeakFuseStaysUnblownInTheNextWriteThatSetsIt) {
    LoaderChip loader;
    loader.chip->faults().add(fault("weak:efuse_write:1029"));
    EXPECT_EQ(loader.send(0x40, cat(words({128}), {0x01})), ok());
    EXPECT_EQ(loader.send(0x40, cat(words({127}), {0x80, 0xFF})), ok());
    EXPECT_EQ(loader.send(0x41, words({127, 2})), response({0x80, 0xDF}));
    EXPECT_EQ(loader.send(0x40, cat(words({128}), {0x20})), ok());
    EXPECT_EQ(loader.send(0x41, words({128, 1})), response({0xFF}));
}
