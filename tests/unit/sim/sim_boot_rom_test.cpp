// The simulated boot ROM: handshake, boot information and the checks of a RAM image load.
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "core/korv_error.h"
#include "sim/sim_chip.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;
using korvsim::ChipConfig;
using korvsim::SimChip;

namespace {

struct Rom {
    explicit Rom(const char* chip_type, const char* revision = "a0",
                 korvsim::SecurityConfig security = {}) {
        ChipConfig config;
        config.chip = chip_type;
        config.revision = revision;
        config.security = std::move(security);
        chip = std::make_unique<SimChip>(config, clock);
    }
    Bytes load(const Bytes& image, bool is_signed = false, bool is_encrypted = false) {
        return load_image([this](const Bytes& f) { return chip->feed(f); }, chip->traits(), image,
                          is_signed, is_encrypted);
    }
    FakeClock clock;
    std::unique_ptr<SimChip> chip;
};

const Bytes kAesKey(16, 0x11);
const Bytes kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};

}  // namespace

TEST(SimBootRom, SyncBurstIsAnsweredOncePerHandshake) {
    Rom rom("kr310");
    EXPECT_EQ(rom.chip->feed(Bytes(40, 0x55)), ok());
    EXPECT_EQ(rom.chip->feed(Bytes(29, 0x55)), Bytes());  // rest of the same burst
    rom.clock.advance_us(100'000);
    EXPECT_EQ(rom.chip->feed(Bytes(69, 0x55)), ok());  // the next pass
}

struct BootInfoCase {
    const char* chip;
    const char* revision;
    Bytes version;
};

class SimBootInfo : public testing::TestWithParam<BootInfoCase> {};

TEST_P(SimBootInfo, CarriesTheVersionWordOfChipAndRevision) {
    Rom rom(GetParam().chip, GetParam().revision);
    Bytes answer = rom.chip->feed(cmd(0x10, {}, false));
    ASSERT_EQ(answer.size(), 4u + 24u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{'O', 'K', 24, 0}));
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 8), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SimBootInfo,
                         testing::Values(BootInfoCase{"kr310", "a0", {0x01, 0x00, 0x00, 0x00}},
                                         BootInfoCase{"kr420", "a0", {0x01, 0x00, 0x20, 0x04}},
                                         BootInfoCase{"kr530", "a0", {0x01, 0x00, 0x30, 0x05}},
                                         BootInfoCase{"kr530", "a1", {0x02, 0x00, 0x30, 0x05}},
                                         BootInfoCase{"kr532rt", "a1", {0x02, 0xd0, 0x30, 0x05}},
                                         BootInfoCase{"kr530mx", "a0", {0x01, 0xa0, 0x30, 0x05}}));

TEST(SimBootRom, BootInfoReportsSecuritySettingsAndChipIdAsMac) {
    korvsim::SecurityConfig security;
    security.sign_type = 1;
    security.encrypt_type = 1;
    security.aes_key = kAesKey;
    Rom rom("kr530mx", "a1", security);
    Bytes info = rom.chip->feed(cmd(0x10, {}, false));
    EXPECT_EQ(info[4 + 4], 1);
    EXPECT_EQ(info[4 + 5], 1);
    // Bytes 12..17 printed in reverse order read as the MAC address.
    Bytes id(info.rbegin() + 6, info.rbegin() + 12);
    EXPECT_EQ(id, Bytes(rom.chip->efuse().mac().begin(), rom.chip->efuse().mac().begin() + 6));
}

class SimPlaceholderLoad : public testing::TestWithParam<const char*> {};

TEST_P(SimPlaceholderLoad, PlainImageRunsTheFlashLoader) {
    Rom rom(GetParam());
    EXPECT_EQ(rom.load(placeholder_image(GetParam())), ok());
    EXPECT_EQ(rom.chip->feed(cmd(0x1A, {}, false)), ok());
    EXPECT_EQ(rom.chip->mode(), korvsim::Mode::flash_loader);
    EXPECT_EQ(rom.chip->feed(cmd(0x10)), response({0xFF, 0xFF, 0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(AllChips, SimPlaceholderLoad,
                         testing::Values("kr310", "kr420", "kr420e", "kr530", "kr530mx",
                                         "kr532rt"));

struct BadHeaderCase {
    const char* what;
    std::size_t offset;  // byte flipped; ~0 shortens the header by 4 bytes
    std::uint16_t code;
};

class SimBadHeader : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(SimBadHeader, IsRefusedWithItsStatusCode) {
    Rom rom("kr530");
    Bytes header = placeholder_image("kr530");
    header.resize(256);
    if (GetParam().offset == ~std::size_t{0}) {
        header.resize(252);
    } else {
        header[GetParam().offset] ^= 0x01;
    }
    EXPECT_EQ(rom.chip->feed(cmd(0x11, header, false)), fl(GetParam().code)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Checks, SimBadHeader,
                         testing::Values(BadHeaderCase{"short", ~std::size_t{0}, 0x0201},
                                         BadHeaderCase{"magic", 0, 0x0203},
                                         BadHeaderCase{"crc", 40, 0x0204}));

TEST(SimBootRom, CrcIgnoreAcceptsAHeaderWithAWrongCrc) {
    Rom rom("kr310");
    Bytes header = placeholder_image("kr310");
    header.resize(176);
    header[116 + 2] |= 0x01;  // crc_ignore
    header[40] ^= 0x01;
    EXPECT_EQ(rom.chip->feed(cmd(0x11, header, false)), ok());
}

TEST(SimBootRom, PlainImageOnAChipThatDemandsSigningIsRefused) {
    korvsim::SecurityConfig security;
    security.sign_type = 1;
    Rom rom("kr310", "a0", security);
    EXPECT_EQ(rom.load(placeholder_image("kr310")), fl(0x0206));
}

TEST(SimBootRom, SegmentsBeforeTheHeaderAreRefused) {
    Rom rom("kr310");
    EXPECT_EQ(rom.chip->feed(cmd(0x17, Bytes(16, 0), false)), fl(0x0202));
    EXPECT_EQ(rom.chip->feed(cmd(0x1A, {}, false)), fl(0x0216));
}

class SimSecureImage : public testing::TestWithParam<const char*> {};

TEST_P(SimSecureImage, SignedAndEncryptedImageIsAcceptedAndAFlippedBodyByteRefused) {
    auto key = korvsim::EcKey::generate();
    korvsim::SecurityConfig security;
    security.sign_type = 1;
    security.encrypt_type = 1;
    security.aes_key = kAesKey;
    Rom rom(GetParam(), "a0", security);
    Bytes image =
        secure_image(placeholder_image(GetParam()), rom.chip->traits(), &key, kAesKey, kIv);
    EXPECT_EQ(rom.load(image, true, true), ok());

    image.back() ^= 0x01;
    Bytes answer = rom.load(image, true, true);
    EXPECT_TRUE(answer == fl(0x0217) || answer == fl(0x0219)) << answer.size();
}

INSTANTIATE_TEST_SUITE_P(Families, SimSecureImage, testing::Values("kr310", "kr420e", "kr532rt"));

TEST(SimBootRom, SignatureByAnotherKeyThanTheAllowedOneIsRefused) {
    auto key = korvsim::EcKey::generate();
    korvsim::SecurityConfig security;
    security.sign_type = 1;
    security.image_pubkey = korvsim::EcKey::generate().public_xy();
    Rom rom("kr530", "a0", security);
    Bytes image = secure_image(placeholder_image("kr530"), rom.chip->traits(), &key, {}, {});
    EXPECT_EQ(rom.load(image, true, false), fl(0x020c));
}

TEST(SimBootRom, EncryptedImageUnderAnotherKeyFailsItsSegmentHeaderCrc) {
    korvsim::SecurityConfig security;
    security.encrypt_type = 1;
    security.aes_key = kAesKey;
    Rom rom("kr530", "a0", security);
    Bytes image =
        secure_image(placeholder_image("kr530"), rom.chip->traits(), nullptr, Bytes(16, 0x22), kIv);
    EXPECT_EQ(rom.load(image, false, true), fl(0x0210));
}

TEST(SimBootRom, Kr420PreRunWritesStartTheLoaderWithOneAcknowledgementLess) {
    Rom rom("kr420");
    ASSERT_EQ(rom.load(placeholder_image("kr420")), ok());
    Bytes prerun = cat(
        cat(cmd(0x50, words({0x4000F100, 0x4E424845}), false),
            cmd(0x50, words({0x4000F104, 0x22010000}), false)),
        cat(cmd(0x50, words({0x40000018, 0}), false), cmd(0x50, words({0x40000018, 2}), false)));
    EXPECT_EQ(rom.chip->feed(prerun), cat(cat(ok(), ok()), ok()));
    EXPECT_EQ(rom.chip->mode(), korvsim::Mode::flash_loader);
}

TEST(SimBootRom, PasswordGuardsTheCommands) {
    korvsim::SecurityConfig security;
    security.password = {0x12, 0x34};
    Rom rom("kr310", "a0", security);
    EXPECT_EQ(rom.chip->feed(cmd(0x10, {}, false)), fl(0x0a02));
    EXPECT_EQ(rom.chip->feed(cmd(0x24, {0x12, 0x35}, false)), fl(0x0303));
    EXPECT_EQ(rom.chip->feed(cmd(0x24, {0x12, 0x34}, false)), ok());
    EXPECT_EQ(rom.chip->feed(cmd(0x10, {}, false)).size(), 28u);
}

struct BadConfigCase {
    const char* what;
    std::function<void(ChipConfig&)> change;
};

class SimBadConfig : public testing::TestWithParam<BadConfigCase> {};

TEST_P(SimBadConfig, IsRefusedWithAnError) {
    ChipConfig config;
    config.chip = "kr530mx";
    GetParam().change(config);
    FakeClock clock;
    EXPECT_THROW(SimChip(config, clock), KorvError) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SimBadConfig,
    testing::Values(BadConfigCase{"chip", [](ChipConfig& c) { c.chip = "kr999"; }},
                    BadConfigCase{"revision", [](ChipConfig& c) { c.revision = "b0"; }},
                    BadConfigCase{"capacity", [](ChipConfig& c) { c.flash.jedec_id = 0xC84000; }},
                    BadConfigCase{"384-bit", [](ChipConfig& c) { c.security.sign_type = 2; }},
                    BadConfigCase{"no key", [](ChipConfig& c) { c.security.encrypt_type = 1; }},
                    BadConfigCase{"key size",
                                  [](ChipConfig& c) { c.security.aes_key = Bytes(15, 1); }},
                    BadConfigCase{"mac",
                                  [](ChipConfig& c) {
                                      c.mac = {1, 2, 3};
                                  }},
                    BadConfigCase{"efuse", [](ChipConfig& c) { c.efuse = Bytes(513, 0); }},
                    BadConfigCase{"otp", [](ChipConfig& c) { c.flash.otp_param = Bytes(12, 0); }},
                    BadConfigCase{"flash2", [](ChipConfig& c) {
                                      c.chip = "kr310";
                                      c.flash2 = korvsim::FlashConfig{};
                                  }}));
