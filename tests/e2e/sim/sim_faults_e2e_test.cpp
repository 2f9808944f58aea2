// Every kind of injected fault, seen by a host on korvsim's pty.
#include <gtest/gtest.h>

#include "e2e/sim/sim_serial.h"
#include "support/korvsim_process.h"
#include "support/test_data.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;

namespace {

const Bytes kBootInfoFrame = cmd(0x10, {}, false);

// Hand-shakes and asks for the boot information once; returns the raw bytes of the answer.
Bytes boot_info_with(const std::string& fault, int timeout_ms = 500) {
    // Starts a new simulator per call, so a fault used up in one test cannot affect the next.
    KorvsimProcess sim({"--fault", fault});
    RawSerial port(sim.port());
    port.write(Bytes(69, 0x55));
    // A non-fatal check, because the fatal kind cannot be used in a function that returns a value.
    EXPECT_EQ(port.read(2, 500), ok());
    port.write(kBootInfoFrame);
    // A full answer is 28 bytes: `OK`, a two-byte length of 24 and 24 bytes of data. A shorter one
    // is returned as it stands when the timeout expires.
    return port.read(28, timeout_ms);
}

}  // namespace

TEST(SimFaultsE2e, RefuseAnswersTheGivenCodeThenServes) {
    // The count is 2 and the code 0204, so of the three requests below two are refused and the
    // third gets the full 28 bytes.
    KorvsimProcess sim({"--fault", "refuse:get_boot_info:2:0204"});
    RawSerial port(sim.port());
    port.write(Bytes(69, 0x55));
    ASSERT_EQ(port.read(2), ok());
    EXPECT_EQ(port.transact(kBootInfoFrame, true), fl(0x0204));
    EXPECT_EQ(port.transact(kBootInfoFrame, true), fl(0x0204));
    EXPECT_EQ(port.transact(kBootInfoFrame, true).size(), 28u);
}

TEST(SimFaultsE2e, SilentSendsNothingOnce) {
    KorvsimProcess sim({"--fault", "silent:sync"});
    RawSerial port(sim.port());
    port.write(Bytes(69, 0x55));
    // Waiting out these 300 ms also provides the quiet gap that separates the two sync passes.
    EXPECT_EQ(port.read(2, 300), Bytes());
    port.write(Bytes(69, 0x55));  // the next pass, after a quiet gap
    EXPECT_EQ(port.read(2, 500), ok());
}

TEST(SimFaultsE2e, DropLeavesOutOneAnswerByte) {
    // Byte 4, counted from zero, is the first after the length. The length still says 24 while 23
    // data bytes follow, giving 27 in all. The read has to run into its timeout, hence the shorter
    // one.
    Bytes answer = boot_info_with("drop:get_boot_info:4", 300);
    ASSERT_EQ(answer.size(), 27u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), (Bytes{'O', 'K', 24, 0, 0, 0, 0, 0}));
}

TEST(SimFaultsE2e, FlipInvertsOneAnswerByte) {
    // Position 1 is the `K` of `OK`, which turns from 0x4B into 0xB4 while the length stays 28.
    Bytes answer = boot_info_with("flip:get_boot_info:1");
    ASSERT_EQ(answer.size(), 28u);
    EXPECT_EQ(answer[1], 'K' ^ 0xFF);
}

TEST(SimFaultsE2e, SlowHoldsTheAnswerBack) {
    KorvsimProcess sim({"--fault", "slow:get_boot_info:600"});
    RawSerial port(sim.port());
    port.write(Bytes(69, 0x55));
    ASSERT_EQ(port.read(2, 500), ok());
    port.write(kBootInfoFrame);
    // The 600 ms delay lies between the two timeouts: 100 ms must see nothing, and 3000 ms leaves
    // ample room for the whole answer.
    EXPECT_EQ(port.read(28, 100), Bytes());
    EXPECT_EQ(port.read(28, 3000).size(), 28u);
}

// The SHA command is put to a running flash loader, so the test first loads and starts one. The
// same range is then hashed twice: the first digest must be wrong but well formed, the second
// right.
TEST(SimFaultsE2e, DigestCorruptsOneShaAnswer) {
    KorvsimProcess sim({"--fault", "digest:flash_readSha"});
    RawSerial port(sim.port());
    port.write(Bytes(69, 0x55));
    ASSERT_EQ(port.read(2, 500), ok());
    const Bytes image = loomtest::read_file(std::string(LOOM_BUILD_DIR) +
                                            "/bin/chips/kr310/eflash_loader/eflash_loader_40m.bin");
    // Chooses how to read an answer from the frame's first byte, the command, because some
    // commands return data after `OK` and others do not.
    auto transact = [&port](const Bytes& f) { return port.transact(f, rom_response(f[0])); };
    ASSERT_EQ(load_image(transact, *korvsim::find_chip_traits("kr310"), image, false, false), ok());
    ASSERT_EQ(port.transact(cmd(0x1A, {}, false), false), ok());
    // Flash that has not been written reads as 0xFF, so the right digest for 64 bytes from address
    // 0 can be computed here.
    Bytes blank = response(korvsim::sha256(Bytes(64, 0xFF)));
    Bytes first = port.transact(cmd(0x3d, words({0, 64})), true);
    EXPECT_EQ(first.size(), blank.size());
    EXPECT_NE(first, blank);
    EXPECT_EQ(port.transact(cmd(0x3d, words({0, 64})), true), blank);
}
