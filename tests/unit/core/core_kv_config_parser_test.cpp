// KVConfigParser: the INI dialect on reading, on writing, and against odd input.
#include <gtest/gtest.h>

#include <random>

#include "core/korv_error.h"
#include "core/kv_config_parser.h"
#include "core_test_util.h"

namespace {

// Tests KVConfigParser from the text it reads to the text it writes, including refusals, files and
// random input. The parser keeps comments, order and spacing, so the writing tests compare whole
// documents rather than single values. Several tests share kLoaderCfg and expect particular values
// and positions in it, so a change to this text has to be followed up in them.
const char* const kLoaderCfg =
    "# loader configuration\n"
    "[LOAD_CFG]\n"
    "interface = uart   # or jlink\n"
    "speed_uart_load = 2000000\n"
    "\n"
    "[FLASH_CFG]\n"
    "file = \"chips/kr310/a, b.bin\"\n"
    "addr = 0x0, 0x0\n"
    "empty = ''\n"
    "quoted_empty = '\"\"'\n"
    "  # indented comment\n"
    "erase=1\n";

// An error from read_string passes through to the caller, so this helper suits text that is
// expected to parse; the test of malformed documents calls read_string itself.
KVConfigParser parsed(const std::string& text) {
    KVConfigParser cfg;
    cfg.read_string(text);
    return cfg;
}

}  // namespace

TEST(KVConfigParserRead, ValuesByDialect) {
    auto cfg = parsed(kLoaderCfg);
    EXPECT_EQ(cfg.sections(), (std::vector<std::string>{"LOAD_CFG", "FLASH_CFG"}));
    struct {
        const char* section;
        const char* key;
        // A value is either one text or a list. The bare comma in addr makes a list of two, while
        // the comma inside the quotes of file stays part of one text.
        KVValue value;
    } cases[] = {
        {"LOAD_CFG", "interface", std::string("uart")},
        {"LOAD_CFG", "speed_uart_load", std::string("2000000")},
        {"FLASH_CFG", "file", std::string("chips/kr310/a, b.bin")},
        {"FLASH_CFG", "addr", std::vector<std::string>{"0x0", "0x0"}},
        {"FLASH_CFG", "empty", std::string("")},
        {"FLASH_CFG", "quoted_empty", std::string("")},
        {"FLASH_CFG", "erase", std::string("1")},
    };
    // The value of quoted_empty is a pair of double quotes inside single quotes, and it still
    // reads as an empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(cfg.get_value(c.section, c.key), c.value);
    }
    // For a list, get returns the text with its comma and get_list the parts. A single value comes
    // out of get_list as a list of one.
    EXPECT_EQ(cfg.get("FLASH_CFG", "addr"), "0x0, 0x0");
    EXPECT_EQ(cfg.get_list("FLASH_CFG", "addr"), (std::vector<std::string>{"0x0", "0x0"}));
    EXPECT_EQ(cfg.get_list("LOAD_CFG", "interface"), std::vector<std::string>{"uart"});
}

TEST(KVConfigParserRead, MissingSectionOrKey) {
    auto cfg = parsed(kLoaderCfg);
    EXPECT_THROW(cfg.get("NOPE", "interface"), KorvError);
    EXPECT_THROW(cfg.get("LOAD_CFG", "Interface"), KorvError);  // case-sensitive
    EXPECT_THROW(cfg.options("NOPE"), KorvError);
    EXPECT_TRUE(cfg.has_option("LOAD_CFG", "interface"));
    EXPECT_FALSE(cfg.has_option("LOAD_CFG", "nope"));
    // An unknown section is simply false here, where get and options throw.
    EXPECT_FALSE(cfg.has_option("NOPE", "interface"));
    auto options = cfg.options("LOAD_CFG");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].first, "interface");
    EXPECT_EQ(options[1].first, "speed_uart_load");
}

TEST(KVConfigParserRead, MalformedDocumentsAreRefused) {
    struct {
        const char* text;
        // A part of the expected message. Text after a closing quote, as in the last row, is
        // reported as an unterminated quote too.
        const char* reason;
    } cases[] = {
        {"[A]\nk = 1\nk = 2\n", "given twice in section [A]"},
        {"[A]\n[A]\n", "section [A] given twice"},
        {"k = 1\n", "before any section"},
        {"[A]\njust words\n", "expected 'key = value'"},
        {"[A]\n = value\n", "empty key"},
        {"[A\nk = 1\n", "without ']'"},
        {"[]\n", "malformed section header"},
        {"[A] trailing\n", "malformed section header"},
        {"[A]\nk = \"open\n", "unterminated quote"},
        {"[A]\nk = 'a' b\n", "unterminated quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KVConfigParser cfg;
        try {
            cfg.read_string(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const KorvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // A refused document leaves nothing behind, not even section [A], which was read before
        // the bad line.
        EXPECT_TRUE(cfg.sections().empty());
    }
}

TEST(KVConfigParserWrite, UnchangedDocumentIsWrittenBackByteForByte) {
    auto cfg = parsed(kLoaderCfg);
    EXPECT_EQ(cfg.to_string(), kLoaderCfg);
}

TEST(KVConfigParserWrite, SetKeepsCommentsOrderAndLayout) {
    auto cfg = parsed(kLoaderCfg);
    cfg.set("LOAD_CFG", "interface", "jlink");
    cfg.set("FLASH_CFG", "erase", "2");
    std::string expected = kLoaderCfg;
    // Only the four letters of the value are replaced, so the three spaces before the comment stay
    // and the longer word pushes the comment to the right.
    expected.replace(expected.find("uart   #"), 4, "jlink");
    expected.replace(expected.find("erase=1"), 7, "erase=2");
    EXPECT_EQ(cfg.to_string(), expected);
    EXPECT_EQ(cfg.get("LOAD_CFG", "interface"), "jlink");
}

TEST(KVConfigParserWrite, SetOfAnEmptyValueKeepsItsComment) {
    // An empty value leaves no text to replace. The new one goes in front of the comment with a
    // space between them, so "b =#x" becomes "b =2 #x" and the # does not run into the value.
    auto cfg = parsed("[S]\na = # note\nb =#x\n");
    cfg.set("S", "a", "1");
    cfg.set("S", "b", 2);
    EXPECT_EQ(cfg.to_string(), "[S]\na = 1 # note\nb =2 #x\n");
}

TEST(KVConfigParserWrite, SetNeverAddsKeysOrSections) {
    auto cfg = parsed(kLoaderCfg);
    // An unknown key or section is passed over without an error, so a caller that must know
    // whether a set took effect has to ask has_option first.
    cfg.set("LOAD_CFG", "new_key", "1");
    cfg.set("NEW", "interface", "1");
    EXPECT_EQ(cfg.to_string(), kLoaderCfg);
}

TEST(KVConfigParserWrite, QuotingRulesRoundTrip) {
    struct {
        const char* value;
        // Quotes appear only where the bare text would read differently: around empty text,
        // commas, outer spaces, a leading quote or a #. Double quotes are used unless the value
        // contains one, and then single quotes.
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a,b", "\"a,b\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"'q", "\"'q\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a#b", "\"a#b\""},
        {"mid'quote", "mid'quote"},
        {"x = y", "x = y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto cfg = parsed("[S]\nk = old # note\n");
        cfg.set("S", "k", c.value);
        EXPECT_EQ(cfg.to_string(), std::string("[S]\nk = ") + c.written + " # note\n");
        // Comparing with a KVValue that holds one text also makes sure that "a,b" does not come
        // back as a list of two.
        EXPECT_EQ(parsed(cfg.to_string()).get_value("S", "k"), KVValue(std::string(c.value)));
    }
}

TEST(KVConfigParserWrite, UnwritableValuesAreRefused) {
    auto cfg = parsed("[S]\nk = v\n");
    // A line break cannot fit into an entry of one line. The next value holds a # and both kinds
    // of quote, so it can neither stay bare nor be enclosed.
    EXPECT_THROW(cfg.set("S", "k", "two\nlines"), KorvError);
    EXPECT_THROW(cfg.set("S", "k", "a' #\"b"), KorvError);
    // The refusal comes before any change, so the old value is still there.
    EXPECT_EQ(cfg.get("S", "k"), "v");
}

TEST(KVConfigParserFile, ReadWriteAndMissingFile) {
    core_test::TempDir dir;
    auto path = dir.path() / "cfg.ini";
    KVConfigParser cfg;
    // A missing file reads as an empty document and is no error, unlike the directory at the end
    // of this test.
    cfg.read(path);
    EXPECT_TRUE(cfg.sections().empty());
    // The file starts with a byte order mark and has CRLF line ends. Neither is kept, so what is
    // written back has plain line feeds.
    core_test::write_file(path, "\xEF\xBB\xBF[A]\r\nk = 1\r\n");
    cfg.read(path);
    cfg.set("A", "k", "2");
    // Without a path, write goes back to the file that was read. A parser that has read no file
    // has nowhere to write and throws, as checked below.
    cfg.write();
    EXPECT_EQ(core_test::read_file(path), "[A]\nk = 2\n");
    cfg.write(dir.path() / "copy.ini", "w+");
    EXPECT_EQ(core_test::read_file(dir.path() / "copy.ini"), "[A]\nk = 2\n");
    EXPECT_THROW(KVConfigParser().write(), KorvError);
    EXPECT_THROW(cfg.read(dir.path()), KorvError);
}

TEST(KVConfigParserFuzz, OddInputNeverCrashesAndAcceptedInputRoundTrips) {
    // These are the characters with a meaning in the dialect, a few plain ones and the two bytes
    // of one UTF-8 letter. Bytes are picked one at a time, so broken UTF-8 occurs as well.
    const std::string alphabet = "[]=#,'\" \t\r\nab0x\xC3\xA9";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::size_t len = rng() % 60;
        for (std::size_t i = 0; i < len; ++i) {
            text += alphabet[rng() % alphabet.size()];
        }
        KVConfigParser cfg;
        try {
            cfg.read_string(text);
        } catch (const KorvError&) {
            // A refusal is a valid outcome for random text; any other exception fails the test.
            continue;
        }
        // What was accepted is written back and reads the same.
        KVConfigParser again;
        again.read_string(cfg.to_string());
        ASSERT_EQ(again.sections(), cfg.sections()) << text;
        for (const auto& s : cfg.sections()) {
            ASSERT_EQ(again.options(s), cfg.options(s)) << text;
        }
    }
}
