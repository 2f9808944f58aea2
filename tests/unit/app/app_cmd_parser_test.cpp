// The LoomLine command line: options, help, usage errors and the pair list.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cmd/cmd_parser.h"
#include "core/korv_error.h"

namespace {

// Feeds word lists to the command line parser and checks the outcome, the two output texts and the
// helpers for hex text and address pairs. parse() gives the parser string streams in place of the
// console and hands back all three results together. An empty exit status means the run may go on
// with the parsed arguments, 0 that help was shown, and 2 that the words were refused with a
// message on the error stream.
struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
};

Parsed parse(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    // The streams fill during this call, so their texts are copied only afterwards.
    Parsed p{parse_command_line(words, out, err), "", ""};
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(AppCmdParser, DefaultsWithoutOptions) {
    auto p = parse({});
    ASSERT_FALSE(p.outcome.exit_status);
    const CmdArgs& a = p.outcome.args;
    EXPECT_EQ(a.interface, "uart");
    EXPECT_EQ(a.baudrate, 2000000);
    // Options without a default stay empty, so "not given" can be told from any given value.
    EXPECT_FALSE(a.port);
    EXPECT_FALSE(a.start);
    EXPECT_FALSE(a.operation);
    EXPECT_EQ(a.config, "");
}

TEST(AppCmdParser, TakesEveryKindOfOption) {
    auto p = parse({"--interface", "JLink", "--port",  "/dev/ttyUSB0", "--chipname", "kr530",
                    "--baudrate",  "1000",  "--start", "0x1000",       "--len",      "0x100",
                    "--otpindex",  "2",     "--flash", "--read",       "--file",     "out.bin",
                    "--sk_str",    "abc"});
    ASSERT_FALSE(p.outcome.exit_status) << p.err;
    const CmdArgs& a = p.outcome.args;
    EXPECT_EQ(a.interface, "JLink");
    EXPECT_EQ(a.port, "/dev/ttyUSB0");
    EXPECT_EQ(a.chipname, "kr530");
    EXPECT_EQ(a.baudrate, 1000);
    // Addresses and lengths stay text as typed, while baudrate and otpindex become numbers.
    EXPECT_EQ(a.start, "0x1000");
    EXPECT_EQ(a.len, "0x100");
    EXPECT_EQ(a.otpindex, 2);
    EXPECT_TRUE(a.flash && a.read);
    EXPECT_EQ(a.file, "out.bin");
    EXPECT_EQ(a.sk_str, "abc");
}

TEST(AppCmdParser, RepeatedOptionTakesItsLastValue) {
    // A repeated value replaces the earlier one; a repeated switch such as --read simply stays
    // set.
    auto p =
        parse({"--port", "/dev/ttyUSB0", "--baudrate", "115200", "--read", "--port", "/dev/ttyUSB1",
               "--baudrate", "921600", "--read", "--start", "0x10", "--start", "0x20"});
    ASSERT_FALSE(p.outcome.exit_status) << p.err;
    EXPECT_EQ(p.outcome.args.port, "/dev/ttyUSB1");
    EXPECT_EQ(p.outcome.args.baudrate, 921600);
    EXPECT_EQ(p.outcome.args.start, "0x20");
    EXPECT_TRUE(p.outcome.args.read);
}

struct UsageCase {
    std::vector<std::string> words;
    std::string message;
};

// GoogleTest finds this function by its argument type and prints the words of a case instead of
// its raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& w : c.words) {
        *os << w << " ";
    }
}

class AppCmdParserUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(AppCmdParserUsage, EndsWithStatusTwoAndNamesTheError) {
    auto p = parse(GetParam().words);
    // An empty exit status is unequal to 2, so a command line that was accepted fails here too.
    EXPECT_EQ(p.outcome.exit_status, 2);
    // Only a part of the message has to match, so a case can name just the option concerned.
    EXPECT_NE(p.err.find(GetParam().message), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
}

// Some cases sit on an edge: 0x10000000000000000 is 2^64, one more than 64 bits hold, and
// 4294967296 is 2^32, one more than 32 bits hold. "0x" has no digits, and "0x000" is zero in a
// longer spelling. --serial-at alone is refused for the --product it lacks, and --port is refused
// once it follows the subcommand.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppCmdParserUsage,
    ::testing::Values(UsageCase{{"--start", "1000"}, "Invalid hex value (must start with \"0x\")"},
                      UsageCase{{"--end", "2000"}, "Invalid hex value (must start with \"0x\")"},
                      UsageCase{{"--len", "x100"}, "Invalid hex value (must start with \"0x\")"},
                      UsageCase{{"--start", "0xZZ"}, "0xZZ is an invalid hexadecimal value"},
                      UsageCase{{"--start", "0x"}, "0x is an invalid hexadecimal value"},
                      UsageCase{{"--end", "0x1G"}, "0x1G is an invalid hexadecimal value"},
                      UsageCase{{"--end", "0x10000000000000000"},
                                "0x10000000000000000 is an invalid hexadecimal value"},
                      UsageCase{{"--len", "0xZZ"}, "0xZZ is an invalid hexadecimal value"},
                      UsageCase{{"--addr", "0xZZ"}, "0xZZ is an invalid hexadecimal value"},
                      UsageCase{{"--addr", "12a"}, "12a is an invalid efuse address"},
                      UsageCase{{"--key", "00zz"}, "Invalid hex text: non-hex character"},
                      UsageCase{{"--iv", "abc"}, "Invalid hex text: odd number of hex digits"},
                      UsageCase{{"--efuse_encrypted", "0xab"}, "Invalid hex text"},
                      UsageCase{{"--len", "0x0"}, "The length must not be 0x0"},
                      UsageCase{{"--len", "0x000"}, "The length must not be 0x0"},
                      UsageCase{{"--baudrate", "0x10"}, "Invalid decimal value"},
                      UsageCase{{"--otpindex", "one"}, "Invalid decimal value"},
                      UsageCase{{"--bogus"}, "--bogus"},
                      UsageCase{{"--serial-at", "0x3F000"}, "--product"},
                      UsageCase{{"--serial-at", "3F000", "--product", "p"}, "Invalid hex value"},
                      UsageCase{{"--on-duplicate", "ignore"}, "ignore"},
                      UsageCase{{"--serial-start", "4294967296"}, "--serial-start"},
                      UsageCase{{"write_flash_files", "0x0", "a.bin", "--port", "x"}, "--port"}));

// A key that is not hex text is refused without being shown: it may be one all the same.
TEST(AppCmdParser, ABadKeyIsNotEchoed) {
    // Only the last two characters are not hex, so a message that quoted the text would show
    // nearly a whole key.
    const std::string key = "00112233445566778899aabbccddeeZZ";
    for (const char* option : {"--key", "--iv"}) {
        auto p = parse({option, key});
        EXPECT_EQ(p.outcome.exit_status, 2);
        EXPECT_EQ(p.err.find(key), std::string::npos) << p.err;
    }
}

TEST(AppCmdParser, HelpEndsWithStatusZeroOnStandardOutput) {
    auto p = parse({"-h"});
    EXPECT_EQ(p.outcome.exit_status, 0);
    // Samples from several options, the subcommand and the closing hint; the wording in between is
    // left open.
    for (const char* text :
         {"flash-command", "serial port to use", "the speed of communicate",
          "indicate erase whole flash", "start address (hex, e.g., 0x1A2B)", "write_flash_files",
          "Run LoomLine {command} -h for additional help"}) {
        EXPECT_NE(p.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(p.err, "");
}

TEST(AppCmdParser, SubCommandTakesEveryFollowingWord) {
    // Options of the main program come before the subcommand; what follows it is kept in order as
    // one flat list, the form parse_flash_pairs() takes.
    auto p = parse(
        {"--chipname", "kr310", "write_flash_files", "0x0", "boot.bin", "0x10000", "app.bin"});
    ASSERT_FALSE(p.outcome.exit_status) << p.err;
    EXPECT_EQ(p.outcome.args.operation, "write_flash_files");
    EXPECT_EQ(p.outcome.args.files,
              (std::vector<std::string>{"0x0", "boot.bin", "0x10000", "app.bin"}));
}

TEST(AppCmdParser, HexTypeKeepsPrefixedTextAndRefusesOthers) {
    // The text comes back unchanged, upper-case digits included, and not as a number.
    EXPECT_EQ(hex_type("0x1A2B"), "0x1A2B");
    EXPECT_THROW(hex_type("1000"), CLI::ValidationError);
}

TEST(AppCmdParser, FlashPairsInInputOrder) {
    auto pairs = parse_flash_pairs({"0x0", "boot.bin", "0x10000", "app.bin"});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"0x10000", "app.bin"}));
    try {
        parse_flash_pairs({"0x0", "boot.bin", "0x10000"});
        // Reached only when nothing was thrown; the try block is there so that the message can be
        // compared as well.
        FAIL() << "an odd word count must fail";
    } catch (const KorvError& e) {
        EXPECT_STREQ(e.what(), "Must be pairs of an address and the filename to write there");
    }
}

}  // namespace
