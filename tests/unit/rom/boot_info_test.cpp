// Boot information: chip type and revision from the version word, and the follow-up frames.
#include <gtest/gtest.h>

#include "rom/korv_img_loader.h"
#include "scripted_boot_rom.h"
#include "support/fake_serial_port.h"

namespace {

struct BootInfoCase {
    const char* version;
    const char* chip_type;
    const char* chip_version;
    Bytes follow_up;  // empty: no frame after "get_boot_info"
};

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
    EXPECT_EQ(info.size(), 48u);
    EXPECT_EQ(loader.chip_type(), GetParam().chip_type);
    EXPECT_EQ(loader.chip_version(), GetParam().chip_version);
    std::vector<Bytes> expected{{0x10, 0x00, 0x00, 0x00}};
    if (!GetParam().follow_up.empty()) {
        expected.push_back(GetParam().follow_up);
    }
    EXPECT_EQ(rom.frames(), expected);
}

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
    rom.fail_codes[0x10] = 0x0102;
    KorvImgLoader loader({.device = "/dev/ttyUSB0"}, port, clock);
    EXPECT_FALSE(loader.img_get_bootinfo(115200, 115200, {}, 500000).first);
    EXPECT_EQ(port.baud(), 115200u);
}

}  // namespace
