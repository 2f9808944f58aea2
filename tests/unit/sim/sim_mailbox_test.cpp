// The RAM mailbox through which debug probes talk to the simulated flash loader.
#include <gtest/gtest.h>

#include "unit/sim/sim_wire.h"

using namespace simtest;

namespace {

constexpr std::uint32_t kHandshake = 0x4201BFF0;
constexpr std::uint32_t kData = 0x4201C000;
const Bytes kHrdy = {0x48, 0x52, 0x44, 0x59};
const Bytes kSack = {0x53, 0x41, 0x43, 0x4B};

}  // namespace

TEST(SimMailbox, FrameAndHrdyGetAReplyBlockAndSack) {
    LoaderChip loader;
    Bytes frame = cmd(0x36);
    loader.chip->memory_write(kData, frame);
    // The frame alone starts nothing. The loader looks at it when the handshake word is written,
    // so the frame has to be in place first.
    EXPECT_NE(loader.chip->memory_read(kHandshake, 4), kSack);
    loader.chip->memory_write(kHandshake, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(kHandshake, 4), kSack);
    // Eight bytes are the 4-byte reply header and the four data bytes.
    EXPECT_EQ(loader.chip->memory_read(kData, 8), response({0xC8, 0x40, 0x16, 0x00}));
}

TEST(SimMailbox, FrameWrittenAsWordsAndATailIsPutTogether) {
    LoaderChip loader;
    Bytes frame = cmd(0x31, cat(words({0x100}), {0xAB, 0xCD, 0xEF}));  // 11 bytes
    // A 4-byte header, a 4-byte address and 3 data bytes make 11, written here as 8 bytes at kData
    // and the remaining 3 at kData + 8. Both writes must count as one frame, or the last flash
    // bytes would be missing.
    loader.chip->memory_write(kData, Bytes(frame.begin(), frame.begin() + 8));
    loader.chip->memory_write(kData + 8, Bytes(frame.begin() + 8, frame.end()));
    loader.chip->memory_write(kHandshake, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(kData, 2), ok());
    EXPECT_EQ(loader.chip->flash(0).read(0x100, 3), (Bytes{0xAB, 0xCD, 0xEF}));
}

TEST(SimMailbox, OneZeroByteIsTheProbeHandshake) {
    LoaderChip loader;
    // A single byte is too short for a frame header, yet the loader answers it with a plain OK
    // instead of an error.
    loader.chip->memory_write(kData, {0x00});
    loader.chip->memory_write(kHandshake, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(kData, 2), ok());
}

TEST(SimMailbox, FailuresCarryTheirCodeInTheReplyBlock) {
    LoaderChip loader;
    Bytes frame = cmd(0x36);
    // Spoils one byte of the header, so the frame is refused. The error reply goes to the same
    // place as a good one, with its code behind the status.
    frame[1] = 0x55;
    loader.chip->memory_write(kData, frame);
    loader.chip->memory_write(kHandshake, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(kData, 4), fl(0x0103));
}

TEST(SimMailbox, BootRomDoesNotServeTheMailbox) {
    FakeClock clock;
    korvsim::SimChip chip(korvsim::ChipConfig{}, clock);
    chip.memory_write(kData, cmd(0x36));
    chip.memory_write(kHandshake, kHrdy);
    // The handshake word still reads as it was written: without the loader the mailbox is plain
    // memory.
    EXPECT_EQ(chip.memory_read(kHandshake, 4), kHrdy);
}

TEST(SimMailbox, Kr420UsesItsOwnAddresses) {
    korvsim::ChipConfig config;
    config.chip = "kr420";
    LoaderChip loader(config);
    // Both addresses lie 0x10000 above those of the other tests, and the handshake word is again
    // 16 bytes below the data.
    loader.chip->memory_write(0x4202C000, {0x00});
    loader.chip->memory_write(0x4202BFF0, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(0x4202BFF0, 4), kSack);
}

struct DelayCase {
    const char* what;
    std::uint32_t erase_ms_per_sector;
    // Set when the delay comes from a slowed command rather than from erase time.
    std::optional<korvsim::Fault> fault;
    Bytes frame;
    Bytes reply;
};

class SimMailboxDelay : public testing::TestWithParam<DelayCase> {};

// An erase's time and a slowed answer hold back the reply block and SACK, so that a probe's
// receive time-out can run out.
TEST_P(SimMailboxDelay, ReplyAndSackComeWhenTheWorkIsDone) {
    const DelayCase& c = GetParam();
    korvsim::ChipConfig config;
    config.erase_ms_per_sector = c.erase_ms_per_sector;
    LoaderChip loader(config);
    if (c.fault) {
        loader.chip->faults().add(*c.fault);
    }
    loader.chip->memory_write(kData, c.frame);
    loader.chip->memory_write(kHandshake, kHrdy);
    // Due times are in microseconds on the fake clock, so 300 ms of work shows as 300,000. Asking
    // for the due time does not deliver the reply; that takes a poll once the time has come.
    EXPECT_EQ(loader.chip->next_due_us(), std::optional<std::int64_t>(300'000));
    // One millisecond short of the due time the handshake word must still be the host's own. The
    // last millisecond then brings the reply and SACK together.
    loader.clock.advance_us(299'000);
    loader.chip->poll();
    EXPECT_EQ(loader.chip->memory_read(kHandshake, 4), kHrdy);
    loader.clock.advance_us(1'000);
    loader.chip->poll();
    EXPECT_EQ(loader.chip->memory_read(kHandshake, 4), kSack);
    EXPECT_EQ(loader.chip->memory_read(kData, c.reply.size()), c.reply);
}

// Both cases come to 300 ms. The erase runs from 0 to 0xFFF with the end included, which is one 4
// KiB sector at 300 ms, while the other has no erase time and gets its 300 ms from the fault.
INSTANTIATE_TEST_SUITE_P(
    Work, SimMailboxDelay,
    testing::Values(DelayCase{"erase", 300, std::nullopt, cmd(0x30, words({0, 0xFFF})), ok()},
                    DelayCase{"slow", 0,
                              korvsim::Fault{korvsim::FaultKind::slow, "flash_read_jid", 1, 300},
                              cmd(0x36), response({0xC8, 0x40, 0x16, 0x00})}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SimMailbox, ARequestWhileTheLoaderWorksIsLost) {
    korvsim::ChipConfig config;
    config.erase_ms_per_sector = 300;
    LoaderChip loader(config);
    loader.chip->memory_write(kData, cmd(0x30, words({0, 0xFFF})));
    loader.chip->memory_write(kHandshake, kHrdy);
    // The erase still has its 300 ms to run, as the clock has not moved since it was requested.
    // This second frame and handshake are therefore neither served now nor kept for later.
    loader.chip->memory_write(kData, cmd(0x36));
    loader.chip->memory_write(kHandshake, kHrdy);
    loader.clock.advance_us(300'000);
    loader.chip->poll();
    EXPECT_EQ(loader.chip->memory_read(kHandshake, 4), kSack);
    EXPECT_EQ(loader.chip->memory_read(kData, 4), cat(ok(), {0x00, 0x00}));  // the erase's "OK"
    // Nothing is left to come, which shows that the second request was dropped and not merely
    // delayed.
    EXPECT_EQ(loader.chip->next_due_us(), std::nullopt);
}
