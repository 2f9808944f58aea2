// Erase waits on "PD", reads in transfer-block chunks, and the status register commands.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "loader_fixture.h"

// "PD" means the erase is still going on: the driver keeps waiting for the next answer and does
// not send the command again.
TEST_F(LoaderTest, PendingEraseWaitsForOkWithOneCommand) {
    link.answer_times("PD", 3);
    link.answer("OK");
    driver = make("kr530");  // waits with the erase time-out
    EXPECT_TRUE(driver->flash().flash_erase_main_process(0, 0xFFF));
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(count("Erase pending"), 3);
    // The time-out changed for the erase must be put back, or later commands would run with the
    // wrong one.
    EXPECT_DOUBLE_EQ(link.get_timeout(), driver->session().default_timeout());
}

TEST_F(LoaderTest, EraseBeyondTheTimeOutIsSentAgainThenFails) {
    driver = make("kr530");
    // With 600 ms for a pending answer, the second one passes the limit of 1000 ms. The attempt is
    // then given up and the command repeated, up to three sends; the 30 queued answers are enough
    // that no "OK" is reached.
    driver->settings().erase_time_out = 1000;
    link.pending_ms = 600;
    link.answer_times("PD", 30);
    EXPECT_FALSE(driver->flash().flash_erase_main_process(0, 0xFFF));
    EXPECT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(count("Erase timeout"), 3);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(korv_utils::error_code_num(), "0034");
    EXPECT_TRUE(logged("Erase failed"));
}

// A chip erase is repeated like other refused commands but ends with code "0033", where the erase
// of a range records "0034".
TEST_F(LoaderTest, ChipEraseFailureRecordsItsOwnCode) {
    link.answer_times("FL0003(FLASH_ERASE_ERROR)", 3);
    EXPECT_FALSE(driver->flash().flash_chiperase_main_process());
    EXPECT_EQ(link.ids(), (std::vector<int>{0x3c, 0x3c, 0x3c}));
    EXPECT_EQ(korv_utils::error_code_num(), "0033");
}

TEST_F(LoaderTest, ReadIsSplitIntoTransferBlocks) {
    // 10500 bytes are 4096 + 4096 + 2308, so the last block is shorter than the others.
    for (int n : {4096, 4096, 2308}) {
        link.answer("OK", Bytes(static_cast<std::size_t>(n), 0xA5));
    }
    // The fourth answer is the digest over the whole range, not over the last block.
    link.answer("OK", korv_utils::img_create_sha256_data(Bytes(10500, 0xA5)));
    auto [ok, data] = driver->flash().flash_read_main_process(0, 10500, false, std::nullopt, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.size(), 10500u);
    ASSERT_EQ(link.ids(), (std::vector<int>{0x32, 0x32, 0x32, 0x3d}));
    // The first four bytes of a frame are command, checksum and length, and are skipped. What
    // remains is address and length, low byte first: the digest covers 0x2904 = 10500 bytes from
    // 0.
    EXPECT_EQ(Bytes(link.frames[3].begin() + 4, link.frames[3].end()),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x04, 0x29, 0x00, 0x00}));
    EXPECT_EQ(Bytes(link.frames[1].begin() + 4, link.frames[1].end()),
              (Bytes{0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}));
    // The last block starts at 0x2000 and asks for 0x0904 = 2308 bytes.
    EXPECT_EQ(Bytes(link.frames[2].begin() + 4, link.frames[2].end()),
              (Bytes{0x00, 0x20, 0x00, 0x00, 0x04, 0x09, 0x00, 0x00}));
}

// A length of zero succeeds without a read or a digest command, yet the output file is still
// created.
TEST_F(LoaderTest, EmptyReadSendsNothingAndWritesAnEmptyFile) {
    auto file = std::filesystem::temp_directory_path() / "loader_empty_read.bin";
    auto [ok, data] = driver->flash().flash_read_main_process(0, 0, false, file.string(), {});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(link.frames.empty());
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(file);
}

TEST_F(LoaderTest, FailedReadWritesNoFile) {
    auto file = std::filesystem::temp_directory_path() / "loader_failed_read.bin";
    // A file left by an earlier run would make the final check fail for the wrong reason.
    std::filesystem::remove(file);
    link.answer_times("FL0006(FLASH_WRITE_ERROR)", 3);
    EXPECT_FALSE(driver->flash().flash_read_main_process(0, 16, false, file.string(), {}).first);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(korv_utils::error_code_num(), "0035");
}

// What the link answers to a read of 16 bytes and the digests of the range: the read answers
// in turn, each followed by the chip's digest of the true bytes.
struct VerifiedReadCase {
    const char* name;
    std::vector<Bytes> answers;  // one per read attempt
    // When set, the chip refuses the digest command three times, which uses up its sends.
    bool digest_refused;
    bool ok;
    // Expected commands in order: 0x32 reads the data and 0x3d asks for the digest.
    std::vector<int> ids;
    std::string code;  // tool code after a failure
};

// GoogleTest looks up a function of this name to print a parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const VerifiedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifiedRead : public LoaderTest, public ::testing::WithParamInterface<VerifiedReadCase> {};

TEST_P(VerifiedRead, DataIsTakenOnlyWithTheChipDigest) {
    const auto& c = GetParam();
    const Bytes good(16, 0x5A);
    for (const auto& answer : c.answers) {
        // The digest queued below is that of the true bytes even when this answer is corrupted or
        // short, so the mismatch has to be found by the driver.
        link.answer("OK", answer);
        if (c.digest_refused) {
            link.answer_times("FL0505(MEMORY_READ_ADDR_ERROR)", 3);
        } else {
            link.answer("OK", korv_utils::img_create_sha256_data(good));
        }
    }
    // The process ID keeps test processes running side by side out of each other's folder, which
    // the count of entries below depends on.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("loader_verified_read_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "out.bin";
    auto [ok, data] = driver->flash().flash_read_main_process(0x1000, 16, false, file.string(), {});
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(link.ids(), c.ids);
    if (c.ok) {
        EXPECT_EQ(data, good);
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), good);
    } else {
        EXPECT_EQ(korv_utils::error_code_num(), c.code);
        // `rfind` with position 0 matches at the start of the line and nowhere else, so "Error: "
        // must open it.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [](const std::string& l) { return l.rfind("Error: ", 0) == 0; }));
    }
    // Nothing else is left in the folder: no half-written file, no temporary one.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, c.ok ? 1u : 0u);
    std::filesystem::remove_all(dir);
}

// One byte is inverted, 0x5A to 0xA5, and the length stays right, so the digest is what gives the
// corruption away.
const Bytes kFlipped = [] {
    Bytes b(16, 0x5A);
    b[3] ^= 0xFF;
    return b;
}();

// A wrong or short answer leads to a new read with a new digest, up to three rounds, then code
// "0035". A refused digest is different: the data is not read again, the digest command alone is
// sent three times, and the code is "0038".
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedRead,
    ::testing::Values(
        VerifiedReadCase{"Clean", {Bytes(16, 0x5A)}, false, true, {0x32, 0x3d}, ""},
        VerifiedReadCase{"CorruptedOnceIsReadAgain",
                         {kFlipped, Bytes(16, 0x5A)},
                         false,
                         true,
                         {0x32, 0x3d, 0x32, 0x3d},
                         ""},
        VerifiedReadCase{"ShortAnswerIsReadAgain",
                         {Bytes(15, 0x5A), Bytes(16, 0x5A)},
                         false,
                         true,
                         {0x32, 0x3d, 0x32, 0x3d},
                         ""},
        VerifiedReadCase{"CorruptedEveryTimeFails",
                         {kFlipped, kFlipped, kFlipped},
                         false,
                         false,
                         {0x32, 0x3d, 0x32, 0x3d, 0x32, 0x3d},
                         "0035"},
        VerifiedReadCase{
            "NoDigestFails", {Bytes(16, 0x5A)}, true, false, {0x32, 0x3d, 0x3d, 0x3d}, "0038"}),
    [](const auto& info) { return std::string(info.param.name); });

// The link delivers good data and a matching digest, so the failure comes from the save alone: the
// folder in the path is not created here. The error line must name the file.
TEST_F(LoaderTest, ReadThatCannotBeSavedFailsWithAnErrorLine) {
    link.answer("OK", Bytes(16, 0x5A));
    link.answer("OK", korv_utils::img_create_sha256_data(Bytes(16, 0x5A)));
    const auto file = std::filesystem::temp_directory_path() / "loader_no_such_dir" / "out.bin";
    EXPECT_FALSE(driver->flash().flash_read_main_process(0, 16, false, file.string(), {}).first);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("Error: The read data is not saved", 0) == 0 &&
               l.find(file.string()) != std::string::npos;
    }));
}

TEST_F(LoaderTest, StatusRegisterReadPayload) {
    link.answer("OK", {0x02});
    auto [ok, data] = driver->flash().flash_read_status_reg_process("35", 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(data, Bytes{0x02});
    // The register command "35" is read as hex and sent as a 32-bit word, followed by the length 1
    // as another; the checksum is 0x08 + 0x35 + 0x01 = 0x3E.
    EXPECT_EQ(link.frames[0], (Bytes{0x37, 0x3E, 0x08, 0x00, 0x35, 0, 0, 0, 0x01, 0, 0, 0}));
}

// Unlike the erase and read commands above, a refused status register write is not repeated: a
// single refusal ends it after one frame.
TEST_F(LoaderTest, StatusRegisterWriteRefusedOnceFails) {
    link.answer("FL0005(FLASH_WRITE_ADDR_ERROR)");
    auto [ok, text] = driver->flash().flash_write_status_reg_process("31", 1, "02");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Write failed");
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(korv_utils::error_code_num(), "0032");
}
