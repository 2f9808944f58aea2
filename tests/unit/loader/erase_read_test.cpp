// Erase waits on "PD", reads in transfer-block chunks, and the status register commands.
#include <filesystem>

#include "loader_fixture.h"

TEST_F(LoaderTest, PendingEraseWaitsForOkWithOneCommand) {
    link.answer_times("PD", 3);
    link.answer("OK");
    driver = make("kr530");  // waits with the erase time-out
    EXPECT_TRUE(driver->flash_erase_main_process(0, 0xFFF));
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(count("Erase pending"), 3);
    EXPECT_DOUBLE_EQ(link.get_timeout(), driver->_default_timeout);
}

TEST_F(LoaderTest, EraseBeyondTheTimeOutIsSentAgainThenFails) {
    driver = make("kr530");
    driver->_erase_time_out = 1000;
    link.pending_ms = 600;
    link.answer_times("PD", 30);
    EXPECT_FALSE(driver->flash_erase_main_process(0, 0xFFF));
    EXPECT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(count("Erase timeout"), 3);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(korv_utils::error_code_num(), "0034");
    EXPECT_TRUE(logged("Erase failed"));
}

TEST_F(LoaderTest, ChipEraseFailureRecordsItsOwnCode) {
    link.answer_times("FL0003(FLASH_ERASE_ERROR)", 3);
    EXPECT_FALSE(driver->flash_chiperase_main_process());
    EXPECT_EQ(link.ids(), (std::vector<int>{0x3c, 0x3c, 0x3c}));
    EXPECT_EQ(korv_utils::error_code_num(), "0033");
}

TEST_F(LoaderTest, ReadIsSplitIntoTransferBlocks) {
    for (int n : {4096, 4096, 2308}) {
        link.answer("OK", Bytes(static_cast<std::size_t>(n), 0xA5));
    }
    auto [ok, data] = driver->flash_read_main_process(0, 10500, false, std::nullopt, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.size(), 10500u);
    ASSERT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(Bytes(link.frames[1].begin() + 4, link.frames[1].end()),
              (Bytes{0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(Bytes(link.frames[2].begin() + 4, link.frames[2].end()),
              (Bytes{0x00, 0x20, 0x00, 0x00, 0x04, 0x09, 0x00, 0x00}));
}

TEST_F(LoaderTest, EmptyReadSendsNothingAndWritesAnEmptyFile) {
    auto file = std::filesystem::temp_directory_path() / "loader_empty_read.bin";
    auto [ok, data] = driver->flash_read_main_process(0, 0, false, file.string(), {});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(link.frames.empty());
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(file);
}

TEST_F(LoaderTest, FailedReadWritesNoFile) {
    auto file = std::filesystem::temp_directory_path() / "loader_failed_read.bin";
    std::filesystem::remove(file);
    link.answer_times("FL0006(FLASH_WRITE_ERROR)", 3);
    EXPECT_FALSE(driver->flash_read_main_process(0, 16, false, file.string(), {}).first);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(korv_utils::error_code_num(), "0035");
}

TEST_F(LoaderTest, StatusRegisterReadPayload) {
    link.answer("OK", {0x02});
    auto [ok, data] = driver->flash_read_status_reg_process("35", 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(data, Bytes{0x02});
    EXPECT_EQ(link.frames[0], (Bytes{0x37, 0x3E, 0x08, 0x00, 0x35, 0, 0, 0, 0x01, 0, 0, 0}));
}

TEST_F(LoaderTest, StatusRegisterWriteRefusedOnceFails) {
    link.answer("FL0005(FLASH_WRITE_ADDR_ERROR)");
    auto [ok, text] = driver->flash_write_status_reg_process("31", 1, "02");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Write failed");
    EXPECT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(korv_utils::error_code_num(), "0032");
}
