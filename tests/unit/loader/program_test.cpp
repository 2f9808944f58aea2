// The programming pipeline of one file: chunking, compression, progress, size check, verify.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/korv_utils.h"
#include "loader/loader_util.h"
#include "loader/xz_prefetch.h"
#include "loader_fixture.h"
#include "support/test_data.h"
#include "xz_tool.h"

namespace fs = std::filesystem;

// Drives flash_load_specified from a file on disk to the frames that reach the scripted link, and
// checks the frames, the log and the error code. A typical test adjusts the driver's settings,
// queues answers with script_write, runs the load and then reads link.frames, where the first byte
// is the command ID. Answers are consumed strictly in order, so the number of chunks scripted has
// to match the number sent. The later tests turn to time: a handshake after slow compression, and
// a longer wait for the digest of a large file.
class ProgramTest : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        dir = fs::temp_directory_path() / ("loader_program_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Without erasing, no erase command can use up answers that script_write queued for the
        // chunks. The empty file test turns it back on.
        driver->settings().erase = EraseMode::None;
    }
    void TearDown() override {
        fs::remove_all(dir);
        LoaderTest::TearDown();
    }
    std::string file(const std::string& name, const Bytes& data) {
        auto p = dir / name;
        loader::write_file(p, data);
        return p.string();
    }
    // Answers for n data chunks, the write check and an XIP digest of `data`.
    void script_write(int chunks, const Bytes& data) {
        // The digest has to come right after these. For 3 chunks, 5 plain OKs are queued and the
        // sixth read gets the digest; a wrong chunk count would hand it to another step.
        link.answer_times("OK", chunks + 2);  // chunks, write check, XIP start
        link.answer("OK", korv_utils::img_create_sha256_data(data));
        link.answer("OK");  // XIP finish
    }
    // The data bytes of every write frame (after the 4-byte address).
    Bytes sent_data(std::uint8_t id) const {
        Bytes out;
        for (const auto& f : link.frames) {
            if (f[0] == id) {
                // Data begins at byte 8, after 4 leading bytes and the 4 address bytes that
                // addr_of decodes. A matching frame shorter than that would give an invalid range.
                out.insert(out.end(), f.begin() + 8, f.end());
            }
        }
        return out;
    }
    static std::uint32_t addr_of(const Bytes& f) {
        // Little-endian. The top byte is widened to unsigned before its shift because it would
        // otherwise be promoted to a signed int, and the start flag of a compressed load sits in
        // the highest bit.
        return f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<std::uint32_t>(f[7]) << 24);
    }
    fs::path dir;
};

TEST_F(ProgramTest, PlainFileIsChunkedToTheTransferBlock) {
    Bytes data = loomtest::pattern(10500, 1);
    script_write(3, data);
    ASSERT_TRUE(driver->flash().flash_load_specified(file("app.bin", data), 0, record()));
    std::vector<std::size_t> sizes;
    for (const auto& f : link.frames) {
        if (f[0] == 0x31) {
            sizes.push_back(f.size() - 8);
        }
    }
    // A tx_size of 4104 less the 8 bytes in front of the data leaves 4096 per chunk, and 10500 - 2
    // * 4096 = 2308 bytes remain for the last one.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 2308}));
    EXPECT_EQ(sent_data(0x31), data);
    EXPECT_EQ(count("Load 10500/10500 [100%]"), 2);
    EXPECT_TRUE(logged("Verification succeeded"));
}

TEST_F(ProgramTest, CompressedStreamPassesXzAndCarriesTheStartFlagOnce) {
    driver->settings().decompress_write = true;
    Bytes data = loomtest::pattern(6000, 2);
    Bytes stream = loader::xz_compress(data);
    // The stream must exceed one 4096-byte chunk, or there would be no second frame to show that
    // the start flag is not repeated.
    ASSERT_GT(stream.size(), 4096u);
    // The digest is taken over the uncompressed data, although the compressed stream is what gets
    // sent.
    script_write(2, data);
    ASSERT_TRUE(driver->flash().flash_load_specified(file("big.bin", data), 0x10000, {}));
    // These point into link.frames, so nothing may be written to the link while they are in use.
    std::vector<const Bytes*> chunks;
    for (const auto& f : link.frames) {
        if (f[0] == 0x3f) {
            chunks.push_back(&f);
        }
    }
    ASSERT_EQ(chunks.size(), 2u);
    // Bit 31 marks the first chunk: 0x80000000 | 0x10000. The second address advances by the 4096
    // compressed bytes already sent, not by the size they unpack to.
    EXPECT_EQ(addr_of(*chunks[0]), 0x80010000u);
    EXPECT_EQ(addr_of(*chunks[1]), 0x10000u + 4096u);
    Bytes sent = sent_data(0x3f);
    EXPECT_EQ(sent, stream);
    std::string xz = file("sent.bin.xz", sent);
    EXPECT_EQ(run_xz({"-t", xz}), 0);
    EXPECT_EQ(run_xz({"-d", "-k", xz}), 0);
    EXPECT_EQ(loader::read_file(dir / "sent.bin"), data);
    EXPECT_TRUE(logged("Decompress flash load " + std::to_string(stream.size())));
}

TEST_F(ProgramTest, CompressionStartsAboveFourKiB) {
    driver->settings().decompress_write = true;
    for (std::size_t n : {std::size_t{4096}, std::size_t{4097}}) {
        link.frames.clear();
        Bytes data(n, 0x5A);
        // One chunk is enough for both sizes: 4096 bytes fill a plain chunk exactly, and 4097
        // equal bytes compress to far less.
        script_write(1, data);
        ASSERT_TRUE(driver->flash().flash_load_specified(file("f.bin", data), 0, {}));
        EXPECT_EQ(link.frames[0][0], n == 4096 ? 0x31 : 0x3f) << n;
    }
}

TEST_F(ProgramTest, ProgressOnlyForStreamsAbove200Bytes) {
    for (std::size_t n : {std::size_t{200}, std::size_t{201}}) {
        progress.clear();
        Bytes data(n, 1);
        script_write(1, data);
        ASSERT_TRUE(driver->flash().flash_load_specified(file("p.bin", data), 0, record()));
        EXPECT_EQ(progress.empty(), n == 200) << n;
    }
}

TEST_F(ProgramTest, FileBeyondTheFlashFailsWith0045) {
    driver->flash().set_flash_size(0x1000);
    std::string f = file("big.bin", Bytes(0x800, 0));
    // The file alone would fit, but 0x900 + 0x800 = 0x1100 passes the end at 0x1000. The check
    // comes before any frame is sent.
    EXPECT_FALSE(driver->flash().flash_load_specified(f, 0x900, {}));
    EXPECT_TRUE(
        logged("Error: Write " + f + " to 0x00000900, but it exceeds flash size 0x00001000"));
    EXPECT_EQ(korv_utils::error_code_num(), "0045");
    EXPECT_TRUE(link.frames.empty());
}

TEST_F(ProgramTest, EmptyFileSendsNothing) {
    // With erasing on, the empty frame list also shows that no erase command went out.
    driver->settings().erase = EraseMode::FileRanges;
    std::string f = file("empty.bin", {});
    EXPECT_FALSE(driver->flash().flash_load_specified(f, 0x1000, {}));
    EXPECT_TRUE(logged("Error: The image file " + f + " is empty: there is nothing to write"));
    EXPECT_TRUE(link.frames.empty());
}

TEST_F(ProgramTest, DigestMismatchFailsWith003E) {
    Bytes data(300, 7);
    // The digest of other data of the same length: the chunk is accepted, and the load fails at
    // verification.
    script_write(1, Bytes(300, 8));
    EXPECT_FALSE(driver->flash().flash_load_specified(file("d.bin", data), 0, {}));
    EXPECT_TRUE(logged("Verify failed"));
    EXPECT_EQ(korv_utils::error_code_num(), "003E");
}

struct SkipCase {
    const char* name;
    // addr[i] and len[i] together form one range.
    std::vector<std::int64_t> addr, len;
};

class SkipRangeTest : public ProgramTest, public ::testing::WithParamInterface<SkipCase> {};

// A first range of length 0 (the default "0x0, 0x0" followed by real ranges) does not turn
// skipping off: the ranges after it still protect what the user asked to keep.
TEST_P(SkipRangeTest, WritesOnlyTheOutsideParts) {
    driver->settings().skip_addr = GetParam().addr;
    driver->settings().skip_len = GetParam().len;
    Bytes data = loomtest::pattern(0x3000, 3);
    // Each piece outside the range is written and verified on its own, so the script holds two
    // full sequences, each with the digest of its piece alone: 0x0 to 0xFFF, then 0x2000 to
    // 0x2FFF.
    script_write(1, Bytes(data.begin(), data.begin() + 0x1000));
    script_write(1, Bytes(data.begin() + 0x2000, data.end()));
    ASSERT_TRUE(driver->flash().flash_load_specified(file("s.bin", data), 0, {}));
    std::vector<std::uint32_t> addrs;
    for (const auto& f : link.frames) {
        if (f[0] == 0x31) {
            addrs.push_back(addr_of(f));
        }
    }
    EXPECT_EQ(addrs, (std::vector<std::uint32_t>{0x0, 0x2000}));
    EXPECT_TRUE(logged("skip flash file, skip addr 0x00001000, skip len 0x00001000"));
    EXPECT_FALSE(fs::exists(dir / "s_skip0.bin"));
}

INSTANTIATE_TEST_SUITE_P(Loader, SkipRangeTest,
                         ::testing::Values(SkipCase{"one", {0x1000}, {0x1000}},
                                           SkipCase{
                                               "after_empty_first", {0x0, 0x1000}, {0, 0x1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, EachSkipIsLoggedBeforeThePieceThatEndsAtIt) {
    driver->settings().skip_addr = {0x1000, 0x3000};
    driver->settings().skip_len = {0x1000, 0x1000};
    Bytes data = loomtest::pattern(0x5000, 4);
    for (std::size_t at : {0x0, 0x2000, 0x4000}) {
        script_write(1, Bytes(data.begin() + at, data.begin() + at + 0x1000));
    }
    ASSERT_TRUE(driver->flash().flash_load_specified(file("t.bin", data), 0, {}));
    std::vector<std::string> order;
    for (const auto& line : log) {
        if (line.starts_with("skip flash file") || line.starts_with("========= writing ")) {
            // Position 27 is where the address starts after "skip flash file, skip addr ", and 10
            // characters cover 0x plus eight digits. The writing line has an 18-character prefix
            // before the path.
            order.push_back(line.starts_with("skip")
                                ? line.substr(27, 10)
                                : fs::path(line.substr(18)).filename().string());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0x00001000", "t_skip0.bin", "0x00003000",
                                               "t_skip1.bin", "t_skip2.bin"}));
}

// A clock on which every reading finds `step_ms` more time gone: a compression "takes" that long.
class SlowClock : public Clock {
  public:
    explicit SlowClock(std::int64_t step_ms) : _step_us(step_ms * 1000) {}
    // The clock moves before the value is returned, so two readings in a row differ by a full step
    // even with no work between them.
    std::int64_t now_us() override { return _now += _step_us; }
    void sleep_us(std::int64_t us) override { _now += us; }

  private:
    std::int64_t _step_us;
    std::int64_t _now = 0;
};

TEST_F(ProgramTest, LongCompressionHandshakesBeforeTheFirstChunk) {
    SlowClock slow(2500);  // beyond 1.1 times the loader's 2 s command time-out
    LoaderEnv env;
    env.clock = &slow;
    // Built by hand because make() would give the driver the fixture's clock. The slow clock is
    // declared first and so outlives the driver that points to it.
    auto d = make_eflash_loader("kr310", "a0", {}, {}, env);
    d->session().attach(make_attached_loader_link(link), {});
    d->settings().tx_size = 4104;
    d->flash().set_flash_size(0x100000);
    d->settings().erase = EraseMode::None;
    d->settings().decompress_write = true;
    d->session().handshake_done();
    EXPECT_FALSE(d->flash().flash_load_specified(file("c.bin", Bytes(5000, 3)), 0, {}));
    EXPECT_TRUE(logged("Flash load handshake"));
    EXPECT_EQ(korv_utils::error_code_num(), "0001");  // the scripted link cannot hand-shake
    EXPECT_TRUE(link.frames.empty());
    EXPECT_EQ(link.get_timeout(), d->session().default_timeout());  // not the 30 s of the transfer
}

struct DigestTimeoutCase {
    const char* name;
    std::int64_t length;
    double default_timeout;
    std::optional<double> timeout;
};

class DigestTimeout : public testing::TestWithParam<DigestTimeoutCase> {};

// The chip hashes the whole written range before it answers: 2 s per 2 MiB above 2 MiB.
TEST_P(DigestTimeout, GrowsWithTheFileAboveTwoMiB) {
    EXPECT_EQ(loader::digest_timeout(GetParam().length, GetParam().default_timeout),
              GetParam().timeout);
}

// The expected wait is 2 s plus 1 s per MiB of the whole length: 3 MiB gives 5 s and 16 MiB gives
// 18 s. It does not build on the default, since 17.5 still leads to 18. No value means that the
// default is already long enough.
INSTANTIATE_TEST_SUITE_P(
    Loader, DigestTimeout,
    testing::Values(DigestTimeoutCase{"two_mib", 2097152, 2.0, std::nullopt},
                    DigestTimeoutCase{"two_mib_and_one", 2097153, 2.0, 4.0 + 1.0 / 1048576},
                    DigestTimeoutCase{"three_mib", 3145728, 2.0, 5.0},
                    DigestTimeoutCase{"sixteen_mib", 16777216, 2.0, 18.0},
                    DigestTimeoutCase{"default_as_long", 16777216, 18.0, std::nullopt},
                    DigestTimeoutCase{"default_shorter", 16777216, 17.5, 18.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, TheDigestOfALargeFileIsAwaitedLonger) {
    Bytes data = loomtest::pattern(3 * 1024 * 1024, 9);
    // 3 MiB in plain chunks of 4096 bytes makes 768 frames.
    script_write(768, data);
    ASSERT_TRUE(driver->flash().flash_load_specified(file("large.bin", data), 0, {}));
    auto digest = std::find_if(link.frames.begin(), link.frames.end(),
                               [](const Bytes& f) { return f[0] == 0x3e; });
    ASSERT_NE(digest, link.frames.end());
    // frame_timeouts runs parallel to frames, so the digest frame's index finds the time-out it
    // was sent with: 2 s + 3 s. The next check shows that the default is restored afterwards.
    EXPECT_EQ(link.frame_timeouts[digest - link.frames.begin()], 5.0);
    EXPECT_EQ(link.get_timeout(), driver->session().default_timeout());
}
