// LoomLine's entry without a chip: help, usage errors, chip names, and the daily log.
#include <fstream>
#include <sstream>

#include "app/cmd/cmd_parser.h"
#include "core/config.h"
#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

// Returns the whole text of the first file in log/ whose name begins with "loomdesk_", or an empty
// string when there is none, so that a search in the result then finds nothing. The directory is
// read in no set order, so callers count on one such file.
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
        // The date and time fill columns 0 to 18, the comma is column 19, the milliseconds 20 to
        // 22, and the ten characters of the level field start at 23. The length check above keeps
        // substr in range.
        EXPECT_EQ(line.substr(19, 1), ",") << line;
        EXPECT_EQ(line.substr(23, 10), " - INFO - ") << line;
        // The line is searched for with its time stamp, so both outputs must hold the very same
        // record.
        EXPECT_NE(file.find(line), std::string::npos) << line;
        ++records;
    }
    // Without a minimum, an empty output would pass, as the loop would have checked nothing.
    EXPECT_GT(records, 30);
    EXPECT_TRUE(run.has("serial port to use"));
}

// -h is the reference of the command line: every option the parser takes is in it, and so is
// --report, which the program takes off the command line before the parser sees it.
TEST_F(LoomTest, HelpListsEveryOptionTheProgramTakes) {
    const auto run = loomline({"-h"});
    ASSERT_EQ(run.status, 0);
    CmdArgs args;
    const auto parser = flash_command_parser_init(args);
    // get_lnames gives long names only and without dashes, so the short -h has to be listed here.
    std::vector<std::string> names = {"--report", "--version", "-h"};
    for (const CLI::Option* option : parser->get_options()) {
        for (const auto& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
    }
    for (const auto& name : names) {
        // The space or comma on both sides keeps a longer option from standing in for a shorter
        // one: "--config_filedir" does not count as "--config".
        EXPECT_TRUE(run.has(" " + name + " ") || run.has(" " + name + ",") ||
                    run.has("," + name + " "))
            << name;
    }
    const auto version = loomline({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.has(" - LoomLine " + config::version() + "\n")) << version.log;
}

TEST_F(LoomTest, StartWithoutHexPrefixIsAUsageError) {
    // 1000 is made of valid hex digits, so the missing prefix is the only thing to refuse.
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

TEST_F(LoomTest, LengthThatIsNotHexIsAUsageError) {
    // Here the prefix is right and the digits are wrong, the reverse of the --start case.
    const auto run = loomline(
        {"--port", "/dev/null", "--chipname", "kr310", "--read", "--flash", "--len", "0xzz"});
    EXPECT_TRUE(loomtest::ran(run, 2, "0xzz is an invalid hexadecimal value"));
}

}  // namespace
