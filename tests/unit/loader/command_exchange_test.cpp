// Frames, the retry rule and the clock setting of the loader command exchange.
#include "loader/loader_commands.h"
#include "loader/loader_util.h"
#include "loader_fixture.h"

// The second byte is the low byte of the sum over the length field and payload: 0x08 + 0x10 + 0x01
// = 0x19. The command byte is not included, so an empty payload has checksum 0.
TEST(LoaderFrame, ChecksumCoversLengthAndPayload) {
    // A flash read of 0x100 bytes at 0x1000.
    Bytes payload = {0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(loader::build_frame(0x32, payload),
              (Bytes{0x32, 0x19, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(loader::build_frame(0x36, {}), (Bytes{0x36, 0x00, 0x00, 0x00}));
}

// The last name begins with a listed one and is still no response command, so a lookup by prefix
// would be wrong.
TEST(LoaderFrame, ResponseCommandsFollowTheTable) {
    EXPECT_TRUE(loader::is_response_command("flash_read_jid"));
    EXPECT_TRUE(loader::is_response_command("flash_otp_read"));
    EXPECT_FALSE(loader::is_response_command("flash_write"));
    EXPECT_FALSE(loader::is_response_command("flash_otp_read_by_index"));
}

TEST_F(LoaderTest, ClockSettingFrameCarriesIrqFlagAndSpeed) {
    driver->settings().speed = 2000000;
    ASSERT_TRUE(driver->set_clock_pll(false, true, {}));
    ASSERT_EQ(link.frames.size(), 1u);
    // The flag is sent as a 32-bit word, then the speed, both low byte first: 2000000 is
    // 0x001E8480, sent as 80 84 1E 00.
    EXPECT_EQ(link.frames[0],
              (Bytes{0x22, 0x2B, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x84, 0x1E, 0x00}));
}

// Three refusals match the first send plus two repeats. "Retry" is logged before a repeat, hence
// twice, and the failure code is recorded after the last refusal.
TEST_F(LoaderTest, RefusedCommandIsSentLimitPlusOneTimes) {
    link.answer_times("FL0102(CMD_LEN_ERROR)", 3);
    driver->settings().speed = 2000000;
    EXPECT_FALSE(driver->set_clock_pll(false, true, {}));
    EXPECT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(korv_utils::error_code_num(), "000C");
    EXPECT_TRUE(logged("ErrorCode: 000C, ErrorMsg: SET CLOCK PLL FAIL"));
}

TEST_F(LoaderTest, CommandRefusedTwiceSucceedsOnTheThirdSend) {
    // The two refusals are used up by the first two sends. A command that succeeds in the end
    // records no error, so the code stays at "FFFF".
    link.answer_times("FL0103(CMD_CRC_ERROR)", 2);
    driver->settings().speed = 115200;
    EXPECT_TRUE(driver->set_clock_pll(false, false, {}));
    EXPECT_EQ(link.frames.size(), 3u);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(korv_utils::error_code_num(), "FFFF");
}

// The code of the first failure is kept, so a later failure that follows from it does not hide the
// cause.
TEST_F(LoaderTest, FirstRecordedCodeStays) {
    loader::print_error_code(ToolCode::FlashWriteFail);
    loader::print_error_code(ToolCode::FlashWriteCheckFail);
    EXPECT_EQ(korv_utils::error_code_num(), "0036");
}

TEST_F(LoaderTest, ChipIdLayoutFollowsTheChipClass) {
    std::string info;
    // Each byte holds its own position, so the expected text shows which bytes were picked. The
    // default driver takes bytes 12 to 17 in reverse order; "kr420" takes bytes 16 to 23 as they
    // stand.
    for (int i = 0; i < 24; ++i) {
        info += korv_utils::bytearray_to_hexstr({static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(driver->get_chip_id(info), "11100f0e0d0c");
    EXPECT_EQ(make("kr420")->get_chip_id(info), "1011121314151617");
}
