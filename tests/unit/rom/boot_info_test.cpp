// Boot information: chip type and revision from the version word, and the follow-up frames.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rom/boot_commands.h"
#include "rom/korv_img_loader.h"
#include "scripted_boot_rom.h"
#include "support/fake_serial_port.h"

namespace {

// One version word with the chip it must select and the frame that the selection must trigger.
struct BootInfoCase {
    const char* version;
    const char* chip_type;
    const char* chip_version;
    Bytes follow_up;  // empty: no frame after "get_boot_info"
};

// The members are built in the order of declaration: the port needs the clock and the scripted ROM
// hooks itself into the port, so the order must stay.
class BootInfoTest : public ::testing::TestWithParam<BootInfoCase> {
  protected:
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
};

TEST_P(BootInfoTest, VersionWordSelectsChipAndFollowUp) {
    rom.bootinfo = ScriptedBootRom::make_bootinfo(GetParam().version);
    KorvImgLoader loader({.device = "/dev/ttyUSB0"}, port, clock);
    const auto [ok, info] = loader.img_get_bootinfo(115200, 115200, {.boot_load = true}, 115200);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(info.starts_with(GetParam().version));
    // The text has two hex digits for each of 24 bytes: four of version, one each for sign and
    // encrypt, and 18 of filler.
    EXPECT_EQ(info.size(), 48u);
    EXPECT_EQ(loader.chip_type(), GetParam().chip_type);
    EXPECT_EQ(loader.chip_version(), GetParam().chip_version);
    // The query has id 0x10 and a zero length. Sync bursts are not recorded as frames, so it comes
    // first.
    std::vector<Bytes> expected{{0x10, 0x00, 0x00, 0x00}};
    if (!GetParam().follow_up.empty()) {
        expected.push_back(GetParam().follow_up);
    }
    EXPECT_EQ(rom.frames(), expected);
}

// The rows 01003005 and 02003005 differ only in the first byte, which moves the revision from a0
// to a1 and changes the follow-up frame. An unknown word such as deadbeef still succeeds but
// leaves type and revision empty.
INSTANTIATE_TEST_SUITE_P(
    Chips, BootInfoTest,
    ::testing::Values(
        BootInfoCase{"01000000", "kr310", "a0", {}}, BootInfoCase{"01002004", "kr420", "a0", {}},
        BootInfoCase{"01003005",
                     "kr530",
                     "a0",
                     {0x50, 0x00, 0x08, 0x00, 0x04, 0xDF, 0x02, 0x61, 0x00, 0x12, 0x10, 0x27}},
        BootInfoCase{"02003005", "kr530", "a1", {0x23, 0x00, 0x04, 0x00, 0x10, 0x27, 0x00, 0x00}},
        BootInfoCase{"01a03005", "kr530mx", "a0", {}},
        BootInfoCase{"02d03005", "kr532rt", "a1", {}}, BootInfoCase{"deadbeef", "", "", {}}));

TEST(BootInfoFailTest, FailedHandshakeClosesTheLink) {
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
    // Two unanswered syncs must be enough to use up the default number of passes; with more passes
    // the third sync would be answered and the test would fail.
    rom.silent_syncs = 2;
    KorvImgLoader loader({.device = "/dev/ttyUSB0"}, port, clock);
    const auto [ok, info] = loader.img_get_bootinfo(115200, 115200, {});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(info.empty());
    EXPECT_FALSE(port.is_open());
}

TEST(BootInfoFailTest, RejectedQueryRestoresTheSpeed) {
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
    // The sync still succeeds and only the boot info query is refused, so the failure comes after
    // the link is up.
    rom.fail_codes[0x10] = 0x0102;
    KorvImgLoader loader({.device = "/dev/ttyUSB0"}, port, clock);
    // The last argument asks for 500000, yet the port must be back at 115200 after the failure.
    EXPECT_FALSE(loader.img_get_bootinfo(115200, 115200, {}, 500000).first);
    EXPECT_EQ(port.baud(), 115200u);
}

// The chip id needs only the bytes that hold it: 12-17 reversed on most chips, 16-23 in order
// on kr420/kr420e.
TEST(ChipIdTest, TakesTheBytesThatHoldTheId) {
    // Each byte's value is its own index, so the expected ids show directly which bytes were
    // taken: 11100f0e0d0c is bytes 17 down to 12.
    std::string info;
    for (int i = 0; i < 24; ++i) {
        info += fmt::format("{:02x}", i);
    }
    const struct {
        std::size_t bytes;
        const char* chip_type;
        const char* id;
    } cases[] = {
        {24, "kr530", "11100f0e0d0c"},
        {18, "kr530", "11100f0e0d0c"},
        {17, "kr530", ""},
        {24, "kr420", "1011121314151617"},
        {18, "kr420", ""},
        {18, "kr310", "11100f0e0d0c"},
    };
    for (const auto& c : cases) {
        // A byte is two hex digits, hence the factor of two.
        EXPECT_EQ(boot_rom::chip_id_text(info.substr(0, 2 * c.bytes), c.chip_type), c.id)
            << c.chip_type << " with " << c.bytes << " bytes";
    }
}

}  // namespace
