// LoomLine's entry without a chip: help, usage errors, chip names, and the daily log.
#include <fstream>
#include <sstream>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

std::string daily_log(const fs::path& app_dir) {
    for (const auto& entry : fs::directory_iterator(app_dir / "log")) {
        if (entry.path().filename().string().starts_with("loomdesk_")) {
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
    }
    return "";
}

TEST_F(LoomTest, HelpLinesAreLogRecordsOnStandardErrorAndInTheDailyLog) {
    const auto run = loomline({"-h"});
    EXPECT_EQ(run.status, 0);
    const std::string file = daily_log(app_dir);
    std::istringstream lines(run.log);
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        // 2024-05-02 14:03:07,251 - INFO - text
        ASSERT_GT(line.size(), 34u) << line;
        EXPECT_EQ(line.substr(19, 1), ",") << line;
        EXPECT_EQ(line.substr(23, 10), " - INFO - ") << line;
        EXPECT_NE(file.find(line), std::string::npos) << line;
        ++records;
    }
    EXPECT_GT(records, 30);
    EXPECT_TRUE(run.has("serial port to use"));
}

TEST_F(LoomTest, StartWithoutHexPrefixIsAUsageError) {
    const auto run = loomline({"--start", "1000"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.has("Invalid hex value (must start with \"0x\")"));
}

TEST_F(LoomTest, UnknownChipNameFails) {
    const auto run = loomline({"--port", "/dev/null", "--chipname", "kr999", "--read"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("The serial port is /dev/null"));
    EXPECT_TRUE(run.has("Error: The chip name kr999 is incorrect"));
    EXPECT_TRUE(run.has("Fail to parse para, check your input"));
    EXPECT_TRUE(daily_log(app_dir).find("Error: The chip name kr999 is incorrect") !=
                std::string::npos);
}

TEST_F(LoomTest, LengthThatIsNotHexEndsWithAFailureReport) {
    const auto run = loomline(
        {"--port", "/dev/null", "--chipname", "kr310", "--read", "--flash", "--len", "0xzz"});
    EXPECT_EQ(run.status, 1);
}

}  // namespace
