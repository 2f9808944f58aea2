// The chip records hold the values the host used before they moved there: chip id places, driver
// class, and the command time-out frames on the wire.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chipsupport/chip_facts.h"
#include "chipsupport/chip_support_module.h"

using namespace chipsupport;

namespace {

TEST(ChipFacts, ChipIdPlaceAndDriverClassPerChipType) {
    std::string info;  // boot information 00 01 02 ... 17 as hex text
    for (int i = 0; i < 24; ++i) {
        constexpr char digits[] = "0123456789abcdef";
        info += {digits[i / 16], digits[i % 16]};
    }
    const struct {
        const char* chip;
        const char* id;
        DriverClass driver;
    } cases[] = {
        {"kr310", "11100f0e0d0c", DriverClass::kr310},
        {"kr420", "1011121314151617", DriverClass::kr420},
        {"kr420e", "1011121314151617", DriverClass::kr420e},
        {"kr530", "11100f0e0d0c", DriverClass::kr530},
        {"kr530mx", "11100f0e0d0c", DriverClass::kr530},
        {"kr532rt", "11100f0e0d0c", DriverClass::kr530},
        {"kr999", "11100f0e0d0c", DriverClass::other},
        {"", "11100f0e0d0c", DriverClass::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip_id_hex(info, chip_facts(c.chip)), c.id) << c.chip;
        EXPECT_EQ(chip_facts(c.chip).driver_class, c.driver) << c.chip;
    }
    // Bytes that did not arrive are left out, the ones that did stay in their places.
    EXPECT_EQ(chip_id_hex(info.substr(0, 2 * 15), chip_facts("kr530")), "0e0d0c");
}

TEST(ChipFacts, CommandTimeoutFramesOnlyOnKr530) {
    const Bytes a0_loader = {0x50, 0x00, 0x08, 0x00, 0x04, 0xDF,
                             0x02, 0x61, 0x00, 0x12, 0xD0, 0x07};
    const Bytes a0_boot_rom = {0x50, 0x00, 0x08, 0x00, 0x04, 0xDF,
                               0x02, 0x61, 0x00, 0x12, 0x10, 0x27};
    const Bytes a1_loader = {0x23, 0x00, 0x04, 0x00, 0xD0, 0x07, 0x00, 0x00};
    const Bytes a1_boot_rom = {0x23, 0x00, 0x04, 0x00, 0x10, 0x27, 0x00, 0x00};
    const struct {
        const char* chip;
        const char* ver;
        std::optional<Bytes> loader;
        std::optional<Bytes> boot_rom;
    } cases[] = {
        {"kr530", "a0", a0_loader, a0_boot_rom},
        {"kr530", "a1", a1_loader, a1_boot_rom},
        {"kr530mx", "a0", std::nullopt, std::nullopt},
        {"kr532rt", "a1", std::nullopt, std::nullopt},
        {"kr310", "a0", std::nullopt, std::nullopt},
        {"kr420", "a0", std::nullopt, std::nullopt},
        {"kr420e", "a0", std::nullopt, std::nullopt},
        {"", "a0", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ChipSupportModule& chip = chip_facts(c.chip);
        EXPECT_EQ(command_timeout_frame(chip, c.ver, chip.command_timeout.loader_ms), c.loader)
            << c.chip << " " << c.ver;
        EXPECT_EQ(command_timeout_frame(chip, c.ver, chip.command_timeout.boot_rom_ms), c.boot_rom)
            << c.chip << " " << c.ver;
    }
}

}  // namespace
