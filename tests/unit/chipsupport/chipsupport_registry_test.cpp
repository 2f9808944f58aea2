// The chip support registry: lookup rules, shared tables and probe sets, header layout places.
#include <gtest/gtest.h>

#include <set>

#include "chipsupport/bootheader_table.h"
#include "chipsupport/chip_support_module.h"
#include "core/korv_error.h"

using namespace chipsupport;

namespace {

// Checks the static chip descriptions that the rest of the chip support reads through
// get_chip_module. Most tests walk a table of expected values and compare it with the registry
// entry of each chip, so a changed offset or probe address shows up under the chip's name. One
// test needs no expected values: it derives the bits used in each header word and checks that the
// table is consistent in itself. This list drives the tests that loop over the chips, so a new
// chip must be added here to be covered by them.
const char* const all_chips[] = {"kr310", "kr420", "kr420e", "kr530", "kr530mx", "kr532rt"};

TEST(ChipsupportRegistry, LooksUpExactLowerCaseNamesOnly) {
    EXPECT_EQ(get_chip_module("kr310").chip_type, "kr310");
    // Covers wrong case, blanks on either side, a cut-off kr530mx and the empty name. One lookup
    // throws for these and the other returns null.
    for (const char* bad : {"KR310", " kr310", "kr310 ", "kr530m", ""}) {
        EXPECT_THROW(get_chip_module(bad), KorvError) << bad;
        EXPECT_EQ(find_chip_module(bad), nullptr) << bad;
    }
}

TEST(ChipsupportRegistry, Kr530FamilySharesOneTableFieldForField) {
    const auto& base = get_chip_module("kr530").bootheader_cfg_keys;
    for (const char* chip : {"kr530mx", "kr532rt"}) {
        const auto& keys = get_chip_module(chip).bootheader_cfg_keys;
        // Stops the test on a mismatch, because the loop below indexes both tables with the size
        // of the first.
        ASSERT_EQ(keys.fields.size(), base.fields.size()) << chip;
        EXPECT_EQ(keys.bootheader_len, 256);
        for (std::size_t i = 0; i < base.fields.size(); ++i) {
            EXPECT_EQ(keys.fields[i].name, base.fields[i].name);
            EXPECT_EQ(keys.fields[i].offset, base.fields[i].offset);
            EXPECT_EQ(keys.fields[i].pos, base.fields[i].pos);
            EXPECT_EQ(keys.fields[i].bitlen, base.fields[i].bitlen);
        }
    }
}

// Every table: unique names, aligned words, no field crossing a word or overlapping another,
// and a length that matches the last word.
TEST(ChipsupportRegistry, TablesAreWellFormed) {
    for (const char* chip : all_chips) {
        const auto& keys = get_chip_module(chip).bootheader_cfg_keys;
        std::set<std::string_view> names;
        // Maps a word offset to the bits already claimed in that word; operator[] starts a new
        // word at 0.
        std::map<int, std::uint32_t> used;
        int last = 0;
        for (const auto& f : keys.fields) {
            EXPECT_TRUE(names.insert(f.name).second) << chip << " " << f.name;
            EXPECT_EQ(f.offset % 4, 0) << f.name;
            // Has to stop the test, since the shift below relies on the field fitting into 32
            // bits.
            ASSERT_LE(f.pos + f.bitlen, 32) << f.name;
            // Computed in 64 bits because a field may be 32 bits wide, and shifting a 32-bit one
            // by 32 is undefined. A 2-bit field at position 20 gives 3 << 20 = 0x300000.
            const std::uint32_t bits =
                static_cast<std::uint32_t>(((std::uint64_t{1} << f.bitlen) - 1) << f.pos);
            EXPECT_EQ(used[f.offset] & bits, 0u) << chip << " " << f.name;
            used[f.offset] |= bits;
            // Keeps the end of the highest word seen, so the fields need not be sorted: a last
            // word at 172 gives 176.
            last = std::max(last, f.offset + 4);
        }
        EXPECT_EQ(last, keys.bootheader_len) << chip;
    }
}

// Expected byte offsets within the header, with len as its total size. The two offsets shared by
// the three layouts are not listed but checked as constants in the loop.
struct PlacesCase {
    const char* chip;
    int len, clk_crc, flag, segcnt, hash, crc;
};

TEST(ChipsupportRegistry, HeaderPlacesOfTheThreeLayouts) {
    // In each row the header checksum fills the last word, so crc is len - 4, for example 176 - 4
    // = 172. The kr530 rows move the clock checksum from 112 to 116, and the later places shift by
    // unequal amounts, so no single offset converts one layout into another.
    const PlacesCase cases[] = {
        {"kr310", 176, 112, 116, 120, 132, 172},   {"kr420", 176, 112, 116, 120, 132, 172},
        {"kr420e", 240, 112, 116, 120, 132, 236},  {"kr530", 256, 116, 120, 132, 136, 252},
        {"kr530mx", 256, 116, 120, 132, 136, 252}, {"kr532rt", 256, 116, 120, 132, 136, 252},
    };
    for (const auto& c : cases) {
        const auto& keys = get_chip_module(c.chip).bootheader_cfg_keys;
        const BootHeaderPlaces p = header_places(keys);
        EXPECT_EQ(keys.bootheader_len, c.len) << c.chip;
        EXPECT_EQ(p.flashcfg_crc32, 96) << c.chip;
        EXPECT_EQ(p.clkcfg_start, 100) << c.chip;
        EXPECT_EQ(p.clkcfg_crc32, c.clk_crc) << c.chip;
        EXPECT_EQ(p.flag_word, c.flag) << c.chip;
        EXPECT_EQ(p.segment_count, c.segcnt) << c.chip;
        EXPECT_EQ(p.hash, c.hash) << c.chip;
        EXPECT_EQ(p.crc32, c.crc) << c.chip;
    }
}

TEST(ChipsupportRegistry, LayoutDifferencesBetweenKr310Kr420AndKr420e) {
    // The result can be tested for presence and dereferenced; a field the chip lacks tests false,
    // so presence is asserted before the first use below.
    const auto field = [](const char* chip, const char* name) {
        return find_field(get_chip_module(chip).bootheader_cfg_keys.fields, name);
    };
    EXPECT_FALSE(field("kr310", "boot2_enable"));
    ASSERT_TRUE(field("kr420", "boot2_rollback"));
    EXPECT_EQ(field("kr420", "boot2_rollback")->pos, 20);
    EXPECT_EQ(field("kr420", "boot2_pt_table_1")->offset, 168);
    // On kr420 offset 172 holds the header checksum; the longer kr420e header uses it for this
    // field and has its checksum at 236.
    EXPECT_EQ(field("kr420e", "flashCfgTableAddr")->offset, 172);
    EXPECT_EQ(field("kr420e", "reserved2")->offset, 232);
    EXPECT_TRUE(field("kr310", "qpi_jedecid_cmd"));
    EXPECT_FALSE(field("kr530", "qpi_jedecid_cmd"));
    EXPECT_EQ(field("kr530", "enter_32bits_addr_cmd")->offset, 20);
    EXPECT_EQ(field("kr530", "fpga_halt_release")->pos, 31);
}

// There is no column for openocd because it is expected to use the same handshake address as
// jlink.
struct ProbeCase {
    const char* chip;
    const char* jlink_shake;
    const char* cklink_shake;
    const char* cklink_data;
};

TEST(ChipsupportRegistry, ProbeSettingsSets) {
    // Addresses are compared as text, so upper case and the missing 0x prefix are part of what is
    // checked. In the kr530 family cklink differs from jlink, while in the other rows the two
    // agree.
    const ProbeCase cases[] = {
        {"kr310", "4201BFF0", "4201BFF0", "4201C000"},
        {"kr420", "4202BFF0", "4202BFF0", "4202C000"},
        {"kr420e", "4202BFF0", "4202BFF0", "4202C000"},
        {"kr530", "4201BFF0", "2204BBEC", "2204CC88"},
        {"kr530mx", "4201BFF0", "2204BBEC", "2204CC88"},
        {"kr532rt", "4201BFF0", "2204BBEC", "2204CC88"},
    };
    for (const auto& c : cases) {
        const ChipSupportModule& m = get_chip_module(c.chip);
        EXPECT_EQ(m.jlink_load_cfg.shake_hand_addr, c.jlink_shake) << c.chip;
        EXPECT_EQ(m.openocd_load_cfg.shake_hand_addr, c.jlink_shake) << c.chip;
        EXPECT_EQ(m.cklink_load_cfg.shake_hand_addr, c.cklink_shake) << c.chip;
        EXPECT_EQ(m.cklink_load_cfg.data_addr, c.cklink_data) << c.chip;
        for (const ProbeLoadCfg* p : {&m.jlink_load_cfg, &m.cklink_load_cfg, &m.openocd_load_cfg}) {
            EXPECT_EQ(p->load_addr, "22010000");
            EXPECT_EQ(p->run_addr, "22010000");
            EXPECT_EQ(p->core_type, "RISC-V");
            EXPECT_EQ(p->set_tif, 0);
        }
    }
}

TEST(ChipsupportRegistry, OnlyKr420HasPreRunFrames) {
    for (const char* chip : all_chips) {
        const auto patch =
            get_chip_module(chip).chiptype_patch.img_load_create_predata_before_run_img;
        // Works in both directions: kr420 must have the hook, and the other chips must leave it
        // null, so a caller has to test it before calling.
        EXPECT_EQ(patch != nullptr, std::string_view(chip) == "kr420") << chip;
        EXPECT_NE(get_chip_module(chip).img_create_do.encrypt_loader_bin_do, nullptr);
    }
    const Bytes frames =
        get_chip_module("kr420").chiptype_patch.img_load_create_predata_before_run_img();
    // The comparison covers the exact byte order and length, so reordering the rows fails as well.
    const Bytes expected = {
        0x50, 0x00, 0x08, 0x00, 0x00, 0xF1, 0x00, 0x40, 0x45, 0x48, 0x42, 0x4E,
        0x50, 0x00, 0x08, 0x00, 0x04, 0xF1, 0x00, 0x40, 0x00, 0x00, 0x01, 0x22,
        0x50, 0x00, 0x08, 0x00, 0x18, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
        0x50, 0x00, 0x08, 0x00, 0x18, 0x00, 0x00, 0x40, 0x02, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(frames, expected);
}

}  // namespace
