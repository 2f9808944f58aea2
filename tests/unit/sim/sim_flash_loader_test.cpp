// The simulated flash loader's flash commands: frame checks, identification, write, read,
// digests, erase timing, xz decompress-write, status registers and banks.
#include <gtest/gtest.h>
#include <lzma.h>

#include "support/test_data.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;

namespace {

Bytes xz(const Bytes& data) {
    Bytes out(data.size() + 1024);
    std::size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), out.data(),
                            &pos, out.size());
    out.resize(pos);
    return out;
}

Bytes pattern(std::size_t n) {
    return loomtest::pattern(n, 5);
}

}  // namespace

TEST(SimFlashLoader, JedecIdQueryAnswersIdAndValidityByte) {
    korvsim::ChipConfig config;
    config.flash.jedec_id = 0xC84018;
    config.flash.id_valid = 0x80;
    LoaderChip loader(config);
    EXPECT_EQ(loader.chip->feed({0x36, 0x00, 0x00, 0x00}), response({0xC8, 0x40, 0x18, 0x80}));
    EXPECT_EQ(loader.chip->flash(0).size(), 16u * 1024 * 1024);
}

TEST(SimFlashLoader, ClockSetFrameIsAccepted) {
    LoaderChip loader;
    EXPECT_EQ(
        loader.chip->feed({0x22, 0x2B, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x84, 0x1E, 0x00}),
        ok());
}

TEST(SimFlashLoader, WrongChecksumIsRefusedWithCmdCrcError) {
    LoaderChip loader;
    EXPECT_EQ(
        loader.chip->feed({0x22, 0x2C, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x84, 0x1E, 0x00}),
        fl(0x0103));
}

TEST(SimFlashLoader, UnknownCommandIsRefused) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x7E), fl(0x0101));
}

TEST(SimFlashLoader, FrameArrivingInPiecesIsAnsweredWhenComplete) {
    LoaderChip loader;
    Bytes frame = cmd(0x36);
    EXPECT_EQ(loader.chip->feed(Bytes(frame.begin(), frame.begin() + 2)), Bytes());
    EXPECT_EQ(loader.chip->feed(Bytes(frame.begin() + 2, frame.end())).size(), 8u);
}

TEST(SimFlashLoader, WriteReadAndDigestAgree) {
    LoaderChip loader;
    Bytes data = pattern(300);
    EXPECT_EQ(loader.send(0x31, cat(words({0x1000}), data)), ok());
    EXPECT_EQ(loader.send(0x32, words({0x1000, 300})), response(data));
    EXPECT_EQ(loader.send(0x3d, words({0x1000, 300})), response(korvsim::sha256(data)));
    EXPECT_EQ(loader.send(0x3e, words({0x1000, 300})), fl(0x0104));  // XIP mode not entered
    EXPECT_EQ(loader.send(0x60), ok());
    EXPECT_EQ(loader.send(0x3e, words({0x1000, 300})), response(korvsim::sha256(data)));
    EXPECT_EQ(loader.send(0x61), ok());
}

TEST(SimFlashLoader, ProgrammingWithoutEraseOnlyClearsBits) {
    LoaderChip loader;
    loader.send(0x31, cat(words({0}), {0xF0}));
    loader.send(0x31, cat(words({0}), {0x3C}));
    EXPECT_EQ(loader.send(0x32, words({0, 1})), response({0x30}));
}

TEST(SimFlashLoader, AccessBeyondTheFlashIsRefused) {
    LoaderChip loader;  // 4 MiB
    EXPECT_EQ(loader.send(0x31, cat(words({0x3FFFFF}), {1, 2})), fl(0x0005));
    EXPECT_EQ(loader.send(0x30, words({0, 0x400000})), fl(0x0002));
    EXPECT_EQ(loader.send(0x32, words({0x3FFFFF, 2})), fl(0x0505));
}

TEST(SimFlashLoader, EraseThatOutlastsItsTimeIsAnsweredPendingFirst) {
    korvsim::ChipConfig config;
    config.erase_ms_per_sector = 400;
    config.pending_interval_ms = 500;
    LoaderChip loader(config);
    loader.send(0x31, cat(words({0x2000}), {0x00}));
    EXPECT_EQ(loader.send(0x30, words({0x0, 0x2FFF})), (Bytes{'P', 'D'}));  // 3 sectors, 1.2 s
    EXPECT_EQ(loader.send(0x36), Bytes());                                  // held while erasing
    loader.clock.advance_us(500'000);
    EXPECT_EQ(loader.chip->poll(), (Bytes{'P', 'D'}));
    loader.clock.advance_us(700'000);
    EXPECT_EQ(loader.chip->poll(), cat(cat({'P', 'D'}, ok()), response({0xC8, 0x40, 0x16, 0})));
    EXPECT_EQ(loader.send(0x32, words({0x2000, 1})), response({0xFF}));
}

TEST(SimFlashLoader, QuickEraseIsAnsweredOkAtOnce) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x3c), ok());
}

TEST(SimFlashLoader, DecompressWriteUnpacksTheStreamAtItsStartAddress) {
    LoaderChip loader;
    Bytes data = pattern(6000);  // each half of its stream fits a transfer block
    Bytes stream = xz(data);
    std::size_t half = stream.size() / 2;
    EXPECT_EQ(
        loader.send(0x3f, cat(words({0x80010000}), Bytes(stream.begin(), stream.begin() + half))),
        ok());
    EXPECT_EQ(loader.send(0x3f, cat(words({0x10000 + static_cast<std::uint32_t>(half)}),
                                    Bytes(stream.begin() + half, stream.end()))),
              ok());
    EXPECT_EQ(loader.send(0x3a), ok());
    EXPECT_EQ(loader.send(0x3d, words({0x10000, 6000})), response(korvsim::sha256(data)));
}

TEST(SimFlashLoader, DecompressWriteRefusesBrokenStreams) {
    LoaderChip loader;
    Bytes stream = xz(pattern(3000));
    EXPECT_EQ(loader.send(0x3f, cat(words({0x10000}), stream)), fl(0x000b));  // no start bit
    Bytes head(stream.begin(), stream.begin() + 40);
    EXPECT_EQ(loader.send(0x3f, cat(words({0x80000000}), head)), ok());
    EXPECT_EQ(loader.send(0x3f, cat(words({41}), {0})), fl(0x000b));  // gap in the stream
    EXPECT_EQ(loader.send(0x3a), fl(0x000c));                         // stream never ended
    Bytes corrupt = stream;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    Bytes answer = loader.send(0x3f, cat(words({0x80000000}), corrupt));
    EXPECT_EQ(answer == ok() ? loader.send(0x3a) : answer, fl(0x000c));
}

TEST(SimFlashLoader, StatusRegistersReadBackWhatWasWritten) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x38, words({0x01, 2, 0x0200})), ok());
    EXPECT_EQ(loader.send(0x37, words({0x05, 1})), response({0x00}));
    EXPECT_EQ(loader.send(0x37, words({0x35, 1})), response({0x02}));
    EXPECT_EQ(loader.send(0x37, words({0x05, 3})), response({0x00, 0x02, 0x00}));
    EXPECT_EQ(loader.send(0x37, words({0x9F, 1})), fl(0x0009));
    EXPECT_EQ(loader.send(0x38, words({0x05, 1, 0})), fl(0x000a));
}

// Lengths whose sum with the first register index wraps 32 bits are refused like any other
// length past the third register, for every command that reads or writes the registers.
TEST(SimFlashLoader, StatusRegisterLengthsPastTheRegistersAreRefused) {
    struct Case {
        std::uint32_t command;
        std::uint32_t length;
    };
    for (Case c :
         {Case{0x05, 4}, Case{0x35, 3}, Case{0x15, 2}, Case{0x05, 0xFFFFFFFF},
          Case{0x35, 0xFFFFFFFF}, Case{0x15, 0xFFFFFFFE}, Case{0x15, 0xFFFFFFFF}, Case{0x35, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.length);
        LoaderChip loader;
        EXPECT_EQ(loader.send(0x37, words({c.command, c.length})), fl(0x0009));
        EXPECT_EQ(loader.send(0x38, words({c.command - 4, c.length, 0xFFFFFFFF})), fl(0x000a));
        EXPECT_EQ(loader.send(0x37, words({0x05, 3})), response({0x00, 0x00, 0x00}));
    }
}

// A stray byte or three before a frame are dropped after the incomplete-frame time-out, so the
// next frame is read from its own first byte.
TEST(SimFlashLoader, StrayBytesAreDroppedAfterTheFrameTimeOut) {
    for (std::size_t stray : {1u, 2u, 3u}) {
        SCOPED_TRACE(stray);
        LoaderChip loader;
        EXPECT_EQ(loader.chip->feed(Bytes(stray, 0x36)), Bytes());
        EXPECT_EQ(loader.chip->next_due_us(),
                  std::optional<std::int64_t>(loader.chip->config().frame_timeout_ms * 1000LL));
        loader.clock.advance_us(loader.chip->config().frame_timeout_ms * 1000LL);
        EXPECT_EQ(loader.chip->poll(), Bytes());
        EXPECT_EQ(loader.chip->next_due_us(), std::nullopt);
        EXPECT_EQ(loader.send(0x36).size(), 8u);
    }
}

TEST(SimFlashLoader, BankSwitchReachesTheSecondFlash) {
    korvsim::ChipConfig config;
    config.chip = "kr530";
    config.flash2 = korvsim::FlashConfig{0xEF4015, 0, "", {}};
    LoaderChip loader(config);
    EXPECT_EQ(loader.send(0x35, words({1})), ok());
    EXPECT_EQ(loader.send(0x36), response({0xEF, 0x40, 0x15, 0}));
    loader.send(0x31, cat(words({0}), {0x12}));
    EXPECT_EQ(loader.send(0x35, words({0})), ok());
    EXPECT_EQ(loader.send(0x32, words({0, 1})), response({0xFF}));
    EXPECT_EQ(loader.chip->flash(1).read(0, 1), Bytes{0x12});
}

TEST(SimFlashLoader, BankSwitchWithoutSecondFlashIsRefused) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x35, words({1})), fl(0x000d));
}

TEST(SimFlashLoader, BootInfoQueryIsAnsweredAsTheFlashLoader) {
    LoaderChip loader;
    EXPECT_EQ(loader.chip->feed({0x10, 0x00, 0x00, 0x00}), response({0xFF, 0xFF, 0xFF, 0xFF}));
}

struct RawFrameCase {
    const char* what;
    Bytes frame;
    Bytes answer;
};

class SimRawFrames : public testing::TestWithParam<RawFrameCase> {};

// The host sends the time-out setting and the memory word write with 0 in the checksum byte;
// only these two frames, at their own lengths, are taken without the check.
TEST_P(SimRawFrames, OnlyTheTwoRawFramesGoWithoutAChecksum) {
    LoaderChip loader;
    EXPECT_EQ(loader.chip->feed(GetParam().frame), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SimRawFrames,
    testing::Values(
        RawFrameCase{"set_timeout", cmd(0x23, words({2000}), false), ok()},
        RawFrameCase{"memory_write", cmd(0x50, words({0x6102DF04, 0x07D01200}), false), ok()},
        RawFrameCase{"set_timeout_too_long", cmd(0x23, words({2000, 0}), false), fl(0x0103)},
        RawFrameCase{"memory_write_too_short", cmd(0x50, words({0x6102DF04}), false), fl(0x0103)},
        RawFrameCase{"flash_write", cmd(0x31, cat(words({0}), {0x12}), false), fl(0x0103)}),
    [](const auto& info) { return std::string(info.param.what); });

struct TimeoutCase {
    const char* what;
    Bytes setting;  // sent before the frame; empty: none
    bool served;    // a frame finished 1.5 s after its start is still taken
};

class SimFrameTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(SimFrameTimeout, TheTimeOutSettingGivesAFrameLongerToComplete) {
    LoaderChip loader;
    if (!GetParam().setting.empty()) {
        ASSERT_EQ(loader.chip->feed(GetParam().setting), ok());
    }
    Bytes frame = cmd(0x36);
    EXPECT_EQ(loader.chip->feed(Bytes(frame.begin(), frame.begin() + 2)), Bytes());
    loader.clock.advance_us(1'500'000);
    EXPECT_EQ(loader.chip->poll(), Bytes());
    Bytes answer = loader.chip->feed(Bytes(frame.begin() + 2, frame.end()));
    EXPECT_EQ(answer, GetParam().served ? response({0xC8, 0x40, 0x16, 0x00}) : Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SimFrameTimeout,
    testing::Values(
        TimeoutCase{"default_1s", {}, false},
        TimeoutCase{"set_timeout_2000", cmd(0x23, words({2000}), false), true},
        TimeoutCase{"kr530_register_2000", cmd(0x50, words({0x6102DF04, 0x07D01200}), false), true},
        TimeoutCase{"other_address", cmd(0x50, words({0x22020000, 0x07D01200}), false), false}),
    [](const auto& info) { return std::string(info.param.what); });

// The loader's UART transfer block (4104 bytes on every chip type) bounds a frame and a read:
// a write carries an address and at most 4096 data bytes, a read answers at most 4096 bytes.
struct BlockCase {
    const char* name;
    std::uint8_t id;
    Bytes payload;
    Bytes answer;
};

class SimTransferBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(SimTransferBlock, FramesAndReadsBeyondTheBlockAreRefusedWithTheLengthError) {
    for (const char* chip : {"kr310", "kr420", "kr420e", "kr530", "kr530mx", "kr532rt"}) {
        SCOPED_TRACE(chip);
        korvsim::ChipConfig config;
        config.chip = chip;
        LoaderChip loader(config);
        EXPECT_EQ(loader.send(GetParam().id, GetParam().payload), GetParam().answer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SimTransferBlock,
    testing::Values(
        BlockCase{"write_of_a_whole_block", 0x31, cat(words({0}), Bytes(4096, 0x5A)), ok()},
        BlockCase{"write_one_byte_over", 0x31, cat(words({0}), Bytes(4097, 0x5A)), fl(0x0102)},
        BlockCase{"read_of_a_whole_block", 0x32, words({0, 4096}), response(Bytes(4096, 0xFF))},
        BlockCase{"read_one_byte_over", 0x32, words({0, 4097}), fl(0x0102)},
        BlockCase{"otp_read_one_byte_over", 0xA2, words({0, 4097}), fl(0x0102)}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the RAM mailbox the loader takes the CK-Link probe's larger block.
TEST(SimFlashLoader, TheMailboxTakesTheProbeBlock) {
    korvsim::ChipConfig config;
    config.chip = "kr530";
    LoaderChip loader(config);
    const std::uint32_t data = 0x2204CC88, handshake = 0x2204BBEC;
    loader.chip->memory_write(data, cmd(0x32, words({0, 14336})));
    loader.chip->memory_write(handshake, {0x48, 0x52, 0x44, 0x59});
    EXPECT_EQ(loader.chip->memory_read(data, 4 + 14336), response(Bytes(14336, 0xFF)));
    loader.chip->memory_write(data, cmd(0x32, words({0, 14337})));
    loader.chip->memory_write(handshake, {0x48, 0x52, 0x44, 0x59});
    EXPECT_EQ(loader.chip->memory_read(data, 4), fl(0x0102));
}
