// The error code tables and the first-code-wins store.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/korv_error.h"
#include "core/korv_error_codes.h"

using namespace korv_utils;

// Tests the process-wide store of the error code and the tables that turn codes into text. The
// store keeps the first code recorded until it is reset, and reads FFFF while it holds none.
// Because it outlives a single test, the fixture clears it before and after each one that uses it;
// the table tests need no store and run without the fixture.
class ErrorStore : public ::testing::Test {
  protected:
    void SetUp() override { clear_global(); }
    void TearDown() override { clear_global(); }
};

TEST_F(ErrorStore, FreshStoreMessageIsExactJson) {
    EXPECT_EQ(error_code_num(), "FFFF");
    // The text is compared byte for byte, with a space after the first colon and none after the
    // second, so a general JSON writer would not produce a match.
    EXPECT_EQ(get_error_code_msg(), R"({"ErrorCode": "FFFF", "ErrorMsg":"BURN RETRY FAIL"})");
}

TEST_F(ErrorStore, FirstCodeWinsUntilReset) {
    struct {
        std::vector<const char*> recorded;
        const char* stored;
    } cases[] = {
        {{"0050", "0036"}, "0050"},
        {{"FFFF", "0036"}, "0036"},
        {{"0050", "FFFF"}, "FFFF"},
        {{"0050", "FFFF", "0021"}, "0021"},
        {{}, "FFFF"},
    };
    for (const auto& c : cases) {
        // The rows share one store. Without this call the last row, which records nothing, would
        // find 0021 from the row before it instead of FFFF.
        clear_global();
        for (const char* code : c.recorded) {
            // Recording FFFF empties the store: after 0050 and FFFF the code 0021 is taken, while
            // 0036 straight after 0050 is ignored.
            set_error_code(tool_code_from_text(code));
        }
        EXPECT_EQ(error_code_num(), c.stored);
    }
}

TEST_F(ErrorStore, MessageOfRecordedCode) {
    set_error_code(ToolCode::ImgLoadHandshakeFail);
    EXPECT_EQ(get_error_code_msg(),
              R"({"ErrorCode": "0050", "ErrorMsg":"IMG LOAD HANDSHAKE FAIL"})");
    EXPECT_EQ(error_code_report(ToolCode::FlashXipModeExitFail),
              "ErrorCode: 003A, ErrorMsg: FLASH XIP MODE EXIT FAIL");
}

TEST(ToolCodeText, EveryTableCodeRoundTripsAndOthersAreRefused) {
    for (const auto& [text, message] : eflash_loader_error_code()) {
        EXPECT_EQ(tool_code_text(tool_code_from_text(text)), text) << message;
    }
    EXPECT_EQ(tool_code_text(ToolCode::FlashWriteFail), "0036");
    EXPECT_EQ(tool_code_from_text("FFFF"), ToolCode::NoneRecorded);
    // The text has to match a table code exactly. 003a fails on case alone, as 003A exists, and 36
    // fails for want of its leading zeros.
    for (const char* text : {"0007", "0010", "003a", "36", "", "0x36"}) {
        EXPECT_THROW(tool_code_from_text(text), KorvError) << text;
    }
}

TEST_F(ErrorStore, ConcurrentRecordersKeepOneOfTheirCodes) {
    std::vector<std::thread> threads;
    for (ToolCode code : {ToolCode::EflashLoaderHandshakeFail, ToolCode::OptionSetUnsupported,
                          ToolCode::LoadHelpBinFail, ToolCode::ResetCpuFail}) {
        threads.emplace_back([code] {
            // Many rounds make it likely that the four threads overlap in the store.
            for (int i = 0; i < 200; ++i) {
                set_error_code(code);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::string stored = error_code_num();
    // Which thread comes first is open, so any of the four codes will do; a mixed or half-written
    // value would match none of them.
    EXPECT_TRUE(stored == "0001" || stored == "0002" || stored == "0003" || stored == "0004");
}

TEST(ErrorTables, SizesAndSpotChecks) {
    // The sizes are fixed, so adding or dropping a table entry has to be matched here.
    EXPECT_EQ(korv_error_code().size(), 89u);
    EXPECT_EQ(eflash_loader_error_code().size(), 83u);
    struct {
        const char* code;
        const char* name;
    } chip[] = {{"0000", "SUCCESS"},
                {"000d", "FLASH_SWITCH_BANK_ERROR"},
                {"021b", "IMG_ALL_INVALID_ERROR"},
                {"0303", "IF_PASSWORDERROR"},
                {"050d", "REG_READ_ERROR"},
                {"0c01", "BOOT2_VERSION_CHECK_ERROR"},
                {"ffff", "FAIL"}};
    for (const auto& c : chip) {
        EXPECT_EQ(get_error_code_korv(c.code), c.name);
    }
    EXPECT_EQ(eflash_loader_error_code().at("0005"), "BURN RETRY FAIL");
    EXPECT_EQ(eflash_loader_error_code().at("0092"), "FLASH OTP LOCK FAIL");
    EXPECT_EQ(eflash_loader_error_code().at("007F"), "MEDIA NOT SET");
}

TEST(ErrorTables, ChipCodesAreLowerCaseOnly) {
    // The code exists as 000d, so this lookup fails on case alone. The chip table is keyed in
    // lower case, while the tool codes above are in upper case.
    EXPECT_THROW(get_error_code_korv("000D"), KorvError);
    EXPECT_THROW(get_error_code_korv("0507"), KorvError);
    EXPECT_THROW(get_error_code_korv(""), KorvError);
}
