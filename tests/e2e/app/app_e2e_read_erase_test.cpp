// LoomLine reads, erases and RAM downloads against korvsim with a prefilled flash.
#include "link/port_discovery.h"
#include "support/loom_harness.h"

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

constexpr std::size_t kFlashSize = 4 * 1024 * 1024;  // korvsim's default part, JEDEC C84016

class LoomLineReadErase : public LoomTest {
  protected:
    void SetUp() override {
        // The override replaces the base SetUp, so it has to be called explicitly, before the work
        // directory and the chip are used.
        LoomTest::SetUp();
        content = pattern(kFlashSize, 11);
        start_chip({"--chip", "kr532rt", "--flash-file", write("flash.bin", content)});
    }
    // The bytes the flash held before the run, taken from memory and not from the chip. The range
    // is not checked, so offset plus length must stay within kFlashSize.
    Bytes slice(std::size_t offset, std::size_t length) const {
        return Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                     content.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    Bytes content;
};

TEST_F(LoomLineReadErase, ReadRangeByLengthAndByEnd) {
    const auto out = (work_dir / "read.bin").string();
    auto run = on_chip({"--chipname", "kr532rt", "--read", "--flash", "--start", "0x1234", "--len",
                        "0x800", "--file", out});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("Save as " + out));
    EXPECT_EQ(read(out), slice(0x1234, 0x800));
    // The end address is inclusive: 0x0 to 0xff is 0x100 bytes. The output path is the one of the
    // first read, so its 0x800 bytes must be replaced entirely, not just overwritten at the front.
    run = on_chip({"--chipname", "kr532rt", "--read", "--flash", "--start", "0x0", "--end", "0xff",
                   "--file", out});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(read(out), slice(0, 0x100));
}

// A read whose file cannot be written says so before it reads; nothing is left at the path.
TEST_F(LoomLineReadErase, UnwritableOutputFileFailsWithItsReason) {
    // The path is built by hand because write() would create the missing folder.
    const auto out = (work_dir / "no-such-dir" / "read.bin").string();
    const auto run = on_chip({"--chipname", "kr532rt", "--read", "--flash", "--start", "0x0",
                              "--len", "0x100", "--file", out});
    EXPECT_EQ(run.status, 2) << run.log;
    EXPECT_TRUE(
        run.has("Error: The read file " + out + " cannot be written: No such file or directory"))
        << run.log;
    // Without a handshake in the log, the refusal came before any exchange with the chip.
    EXPECT_FALSE(run.has("Start handshake")) << run.log;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(LoomLineReadErase, EraseRangeLeavesTheRest) {
    const auto run = on_chip(
        {"--chipname", "kr532rt", "--erase", "--flash", "--start", "0x1000", "--end", "0x2fff"});
    ASSERT_EQ(run.status, 0) << run.log;
    // 0x1000 to the inclusive end 0x2fff is 0x2000 bytes. The 0x1000 bytes on either side are
    // compared next, so an erase that reaches too far is caught.
    EXPECT_EQ(flash(0x1000, 0x2000), Bytes(0x2000, 0xFF));
    EXPECT_EQ(flash(0, 0x1000), slice(0, 0x1000));
    EXPECT_EQ(flash(0x3000, 0x1000), slice(0x3000, 0x1000));
}

TEST_F(LoomLineReadErase, EraseWholeChip) {
    const auto run = on_chip({"--chipname", "kr532rt", "--erase", "--flash", "--whole_chip"});
    ASSERT_EQ(run.status, 0) << run.log;
    // Comparing the full size also checks the length of the flash file, since flash() returns
    // empty data when the file is shorter.
    EXPECT_EQ(flash(0, kFlashSize), Bytes(kFlashSize, 0xFF));
}

TEST_F(LoomLineReadErase, EraseWithoutTargetDoesNothing) {
    const auto run =
        on_chip({"--chipname", "kr532rt", "--erase", "--start", "0x0", "--end", "0xfff"});
    EXPECT_EQ(run.status, 0) << run.log;
    // The run exits with 0 although --flash is absent, so only the unchanged content shows that
    // nothing was erased.
    EXPECT_EQ(flash(0, 0x1000), slice(0, 0x1000));
}

TEST_F(LoomLineReadErase, ReadWithoutTargetAsksForOne) {
    const auto run = on_chip({"--chipname", "kr532rt", "--read"});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("Please indicate reading flash or flash_opt or efuse"));
}

TEST_F(LoomLineReadErase, RamDownloadStartsTheImage) {
    const auto image = ram_image("kr532rt");
    const auto run = on_chip({"--chipname", "kr532rt", "--ram", "--firmware", image});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("Total time cost(ms): "));
    EXPECT_EQ(flash(0, 0x1000), slice(0, 0x1000)) << "a RAM download leaves the flash alone";
}

TEST_F(LoomLineReadErase, RamDownloadOverAProbeInterfaceFails) {
    const auto image = ram_image("kr532rt");
    // The image is made the same way as in the test above, where it is accepted, so the interface
    // is the only difference between the two runs.
    const auto run =
        on_chip({"--chipname", "kr532rt", "--interface", "jlink", "--ram", "--firmware", image});
    EXPECT_EQ(run.status, 1) << run.log;
}

// No port given and none found: the run says so at once instead of timing out at the handshake.
TEST_F(LoomLineReadErase, MissingPortEndsTheRunAtOnce) {
    // With a real port on the machine, LoomLine could pick it as the default and the expected
    // error would not appear.
    if (!get_serial_ports().empty()) {
        GTEST_SKIP() << "this machine has USB serial ports, so a default port exists";
    }
    // The first entry is a run without any arguments, the second a complete read command that
    // lacks only the port. The first spells out its type because the loop deduces the list's
    // element type from it.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{},
          {"--chipname", "kr532rt", "--read", "--flash", "--start", "0x0", "--len", "0x10"}}) {
        // loomline() is called directly because on_chip() would add the port of the running chip.
        const auto run = loomline(words);
        EXPECT_EQ(run.status, 1) << run.log;
        EXPECT_TRUE(run.has("The serial port is not found"));
        EXPECT_TRUE(run.has("Error: no serial port found; give --port (LoomLine -h"));
        // The search is case-sensitive and also matches inside "Start handshake", the line a run
        // logs when it goes on to the chip.
        EXPECT_FALSE(run.has("handshake")) << run.log;
    }
}

}  // namespace
