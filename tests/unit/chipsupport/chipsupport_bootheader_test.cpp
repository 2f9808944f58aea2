// Boot header building from INI text, field masks, flash/clock CRCs and the clock block.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "chipsupport/bootheader.h"
#include "chipsupport/chip_support_module.h"
#include "chipsupport_test_util.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"

using namespace chipsupport;
using cstest::slice;
using cstest::word_at;

namespace {

std::string fmt_hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

class ChipsupportBootheader : public ::testing::Test {
  protected:
    std::string cfg(const std::string& text) {
        const auto path = dir.path() / "bootheader.conf";
        cstest::write_text(path, text);
        return path.string();
    }
    static BootHeaderTable table(const char* chip) {
        return get_chip_module(chip).bootheader_cfg_keys.fields;
    }
    cstest::TempDir dir;
};

TEST(ChipsupportIntMask, ClearsExactlyTheFieldBits) {
    struct Case {
        int pos, len;
        std::uint32_t mask;
    } cases[] = {{8, 8, 0xFFFF00FF}, {0, 32, 0x00000000},  {31, 1, 0x7FFFFFFF},
                 {0, 1, 0xFFFFFFFE}, {16, 16, 0x0000FFFF}, {4, 2, 0xFFFFFFCF}};
    for (const auto& c : cases) {
        EXPECT_EQ(get_int_mask(c.pos, c.len), c.mask) << c.pos << "," << c.len;
    }
    EXPECT_THROW(get_int_mask(31, 2), KorvError);
    EXPECT_THROW(get_int_mask(0, 0), KorvError);
}

TEST_F(ChipsupportBootheader, Kr310ClockFieldsAndBothCrcs) {
    const auto path = cfg("[BOOTHEADER_CFG]\nxtal_type = 4\npll_clk = 0x3\n");
    Bytes h = update_data_from_cfg(table("kr310"), path, "BOOTHEADER_CFG");
    h = bootheader_update_flash_pll_crc(h, "kr310");
    ASSERT_EQ(h.size(), 176u);
    Bytes expected(176, 0);
    expected[104] = 0x04;
    expected[105] = 0x03;
    const Bytes flash_crc = korv_utils::get_crc32_bytearray(Bytes(84, 0));
    const Bytes clock_crc = korv_utils::get_crc32_bytearray(slice(expected, 104, 8));
    std::copy(flash_crc.begin(), flash_crc.end(), expected.begin() + 96);
    std::copy(clock_crc.begin(), clock_crc.end(), expected.begin() + 112);
    EXPECT_EQ(h, expected);
}

TEST_F(ChipsupportBootheader, Kr530mxClockCrcAfterTheTwelveClockBytes) {
    const auto path = cfg(
        "[BOOTHEADER_GROUP0_CFG]\nflash_clk_div = 1\nwifipll_pu = 2\naupll_pu = 3\nrsvd0 = 4\n");
    const Bytes h = bootheader_update_flash_pll_crc(
        update_data_from_cfg(table("kr530mx"), path, "BOOTHEADER_GROUP0_CFG"), "kr530mx");
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(slice(h, 112, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(slice(h, 116, 4), korv_utils::get_crc32_bytearray(slice(h, 104, 12)));
}

TEST_F(ChipsupportBootheader, WideValueSpillsIntoTheNextFieldOfTheWord) {
    const auto path = cfg("[BOOTHEADER_CFG]\nio_mode = 0x1FF\n");
    const Bytes h = update_data_from_cfg(table("kr310"), path, "BOOTHEADER_CFG");
    EXPECT_EQ(h[12], 0xFF);
    EXPECT_EQ(h[13], 0x01);
}

TEST_F(ChipsupportBootheader, UnknownKeysAreSkippedAndOthersApply) {
    const auto path = cfg("[BOOTHEADER_CFG]\nno_such_field = 7\nsign = 1\n");
    const Bytes h = update_data_from_cfg(table("kr310"), path, "BOOTHEADER_CFG");
    EXPECT_EQ(word_at(h, 116), 1u);
}

TEST_F(ChipsupportBootheader, BadValuesMissingSectionAndMissingFileFail) {
    for (const char* value : {"0X10", "ten", "0x", "12abc", "-1"}) {
        const auto path = cfg(std::string("[BOOTHEADER_CFG]\nxtal_type = ") + value + "\n");
        EXPECT_THROW(update_data_from_cfg(table("kr310"), path, "BOOTHEADER_CFG"), KorvError)
            << value;
    }
    const auto path = cfg("[OTHER]\nxtal_type = 1\n");
    EXPECT_THROW(update_data_from_cfg(table("kr310"), path, "BOOTHEADER_CFG"), KorvError);
    EXPECT_THROW(
        update_data_from_cfg(table("kr310"), (dir.path() / "none.conf").string(), "BOOTHEADER_CFG"),
        KorvError);
}

// Every field of every table set to its own value reads back from its own bits.
TEST_F(ChipsupportBootheader, EveryFieldRoundTrips) {
    for (const char* chip : {"kr310", "kr420", "kr420e", "kr530"}) {
        std::string text = "[S]\n";
        std::map<std::string_view, std::uint64_t> values;
        std::uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (const auto& f : table(chip)) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint64_t v = (seed >> 20) & ((std::uint64_t{1} << f.bitlen) - 1);
            values[f.name] = v;
            text += std::string(f.name) + " = 0x" + fmt_hex(v) + "\n";
        }
        const Bytes h = update_data_from_cfg(table(chip), cfg(text), "S");
        for (const auto& f : table(chip)) {
            const std::uint64_t got =
                (word_at(h, f.offset) >> f.pos) & ((std::uint64_t{1} << f.bitlen) - 1);
            EXPECT_EQ(got, values[f.name]) << chip << " " << f.name;
        }
    }
}

TEST(ChipsupportClockSection, FirstNameFoundAnywhereWins) {
    EXPECT_EQ(bootheader_clock_section("# BOOTHEADER_CFG only in a comment\n[X]\n"),
              "BOOTHEADER_CFG");
    EXPECT_EQ(bootheader_clock_section("[BOOTHEADER_CPU0_CFG]\n[BOOTHEADER_GROUP0_CFG]\n"),
              "BOOTHEADER_CPU0_CFG");
    EXPECT_EQ(bootheader_clock_section("[BOOTHEADER_GROUP0_CFG]\n"), "BOOTHEADER_GROUP0_CFG");
    EXPECT_EQ(bootheader_clock_section(""), "BOOTHEADER_GROUP0_CFG");
}

TEST_F(ChipsupportBootheader, ClockParaBlockPerChip) {
    const auto group0 =
        cfg("[BOOTHEADER_GROUP0_CFG]\nclkcfg_magic_code = 0x4b4c434b\nxtal_type = 7\n");
    const Bytes b530 = create_clock_para("kr530", group0);
    ASSERT_EQ(b530.size(), 20u);
    EXPECT_EQ(word_at(b530, 0), 0x4b4c434bu);
    EXPECT_EQ(b530[4], 7);
    EXPECT_EQ(slice(b530, 16, 4), korv_utils::get_crc32_bytearray(slice(b530, 4, 12)));

    const auto boot_cfg = cfg("[BOOTHEADER_CFG]\nxtal_type = 7\n");
    const Bytes b420e = create_clock_para("kr420e", boot_cfg);
    ASSERT_EQ(b420e.size(), 16u);
    EXPECT_EQ(slice(b420e, 12, 4), korv_utils::get_crc32_bytearray(slice(b420e, 4, 8)));
    EXPECT_TRUE(create_clock_para("kr310", boot_cfg).empty());
    EXPECT_TRUE(create_clock_para("kr420", boot_cfg).empty());
    // The chosen section is not the 256-byte family's: no block.
    EXPECT_TRUE(create_clock_para("kr530", boot_cfg).empty());
    // A name found only in a comment selects a section the file lacks: the build fails.
    EXPECT_THROW(create_clock_para("kr420e", cfg("# BOOTHEADER_CFG\n[BOOTHEADER_GROUP0_CFG]\n")),
                 KorvError);
}

// The shipped configuration files name every field of their chip's table and build a header.
TEST(ChipsupportBootheaderData, ShippedConfigurationFilesCoverTheirTables) {
    const char* src = CHIPSUPPORT_SOURCE_DIR;
    for (const char* chip : {"kr310", "kr420", "kr420e", "kr530", "kr530mx", "kr532rt"}) {
        const auto path = std::filesystem::path(src) / "data/chips" / chip /
                          "efuse_bootheader/efuse_bootheader_cfg.conf";
        KVConfigParser parser;
        parser.read(path);
        const std::string section = bootheader_clock_section(cstest::read_text(path));
        std::set<std::string> keys;
        for (const auto& kv : parser.options(section)) {
            keys.insert(kv.first);
        }
        const auto& t = get_chip_module(chip).bootheader_cfg_keys.fields;
        EXPECT_EQ(keys.size(), t.size()) << chip;
        for (const auto& f : t) {
            EXPECT_TRUE(keys.count(std::string(f.name))) << chip << " lacks " << f.name;
        }
        EXPECT_NO_THROW(create_clock_para(chip, path.string())) << chip;
    }
}

}  // namespace
