// LoomLine flash reads against korvsim answers that were corrupted on the way: the read is taken
// only when it matches the chip's digest of the range, and a failed read leaves no output file.
#include <filesystem>

#include "support/loom_harness.h"

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

constexpr std::size_t kFlashSize = 4 * 1024 * 1024;  // korvsim's default part
constexpr std::size_t kStart = 0x1234;
constexpr std::size_t kLength = 0x2800;  // three flash_read commands

struct ReadFaultCase {
    const char* name;
    std::vector<std::string> faults;  // korvsim --fault specs
    int status;
};

void PrintTo(const ReadFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LoomLineReadVerify : public LoomTest, public ::testing::WithParamInterface<ReadFaultCase> {
  protected:
    void SetUp() override {
        LoomTest::SetUp();
        content = pattern(kFlashSize, 23);
        std::vector<std::string> args = {"--chip", "kr532rt", "--flash-file",
                                         write("flash.bin", content)};
        for (const auto& fault : GetParam().faults) {
            args.insert(args.end(), {"--fault", fault});
        }
        start_chip(args);
    }
    Bytes content;
};

std::vector<std::string> times(const std::string& fault, int n) {
    return std::vector<std::string>(static_cast<std::size_t>(n), fault);
}

TEST_P(LoomLineReadVerify, ExitsZeroOnlyWithTheChipData) {
    const auto out = work_dir / "read.bin";
    const auto run = on_chip({"--chipname", "kr532rt", "--read", "--flash", "--start", "0x1234",
                              "--len", "0x2800", "--file", out.string()});
    ASSERT_EQ(run.status, GetParam().status) << run.log;
    if (run.status == 0) {
        EXPECT_EQ(read(out), Bytes(content.begin() + kStart, content.begin() + kStart + kLength));
        EXPECT_TRUE(run.has("All programming completed successfully"));
    } else {
        EXPECT_FALSE(std::filesystem::exists(out)) << "a failed read leaves no output file";
        EXPECT_TRUE(
            run.has("Error: The flash data read at 0x00001234 (10240 bytes) does not "
                    "match the chip's SHA-256 digest of the range"))
            << run.log;
        EXPECT_FALSE(run.has("All programming completed successfully"));
    }
    // Only the output file itself may be left in the folder: no temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(work_dir)) {
        EXPECT_TRUE(entry.path() == out || entry.path().filename() == "flash.bin") << entry.path();
    }
}

// The loader configuration allows 3 retries: 4 reads of the range in all. Each flash_read answer
// of a read of the range can be hit, the second one here; a flipped byte is a data byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoomLineReadVerify,
    ::testing::Values(ReadFaultCase{"Clean", {}, 0},
                      ReadFaultCase{"OneAnswerCorrupted", {"flip:flash_read:100"}, 0},
                      ReadFaultCase{"DigestCorrupted", {"digest:flash_readSha"}, 0},
                      ReadFaultCase{"ThreeReadsCorrupted", times("flip:flash_read:7", 3 * 3), 0},
                      ReadFaultCase{"EveryReadCorrupted", times("flip:flash_read:7", 4 * 3), 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
