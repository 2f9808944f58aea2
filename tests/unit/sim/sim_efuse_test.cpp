// Efuses, MAC address and the ECDH secure channel of the simulated flash loader.
#include <gtest/gtest.h>

#include "unit/sim/sim_wire.h"

using namespace simtest;

namespace {

korvsim::ChipConfig chip_config(const char* chip, const char* revision = "a0") {
    korvsim::ChipConfig config;
    config.chip = chip;
    config.revision = revision;
    return config;
}

Bytes crc_tail(std::uint32_t addr, const Bytes& plain) {
    Bytes covered;
    korvsim::append_le16(covered, static_cast<std::uint16_t>(plain.size() + 8));
    korvsim::append_le32(covered, addr);
    covered = cat(covered, plain);
    return words({korvsim::crc32(covered)});
}

}  // namespace

TEST(SimEfuse, WritesOnlySetBitsAndReadBack) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x40, cat(words({16}), {0x12, 0x00})), ok());
    EXPECT_EQ(loader.send(0x40, cat(words({16}), {0x01, 0x80})), ok());
    EXPECT_EQ(loader.send(0x41, words({16, 2})), response({0x13, 0x80}));
}

TEST(SimEfuse, AddressesBeyondByte511AreRefused) {
    LoaderChip loader;
    EXPECT_EQ(loader.send(0x40, cat(words({508}), Bytes(8, 1))), fl(0x0402));
    EXPECT_EQ(loader.send(0x41, words({500, 16})), fl(0x0405));
    EXPECT_EQ(loader.send(0x41, words({496, 16})).size(), 20u);
}

struct MacCase {
    const char* chip;
    std::size_t len;
};

class SimMac : public testing::TestWithParam<MacCase> {};

TEST_P(SimMac, ReadCarriesTheMacAndItsCrc) {
    LoaderChip loader(chip_config(GetParam().chip));
    Bytes mac(loader.chip->efuse().mac().begin(),
              loader.chip->efuse().mac().begin() + static_cast<std::ptrdiff_t>(GetParam().len));
    EXPECT_EQ(loader.send(0x42), response(cat(mac, words({korvsim::crc32(mac)}))));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SimMac,
                         testing::Values(MacCase{"kr310", 6}, MacCase{"kr420", 8},
                                         MacCase{"kr530mx", 6}));

TEST(SimEfuse, RevisionA1BlockWritesNeedTheirCrc) {
    LoaderChip loader(chip_config("kr530mx", "a1"));
    Bytes plain(128, 0);
    plain[0] = 0x5A;
    EXPECT_EQ(loader.send(0x40, cat(cat(words({0}), plain), crc_tail(0, plain))), ok());
    EXPECT_EQ(loader.send(0x40, cat(cat(words({0}), plain), crc_tail(4, plain))), fl(0x0403));
    EXPECT_EQ(loader.send(0x41, words({0, 1})), response({0x5A}));
}

TEST(SimEfuse, SecureChannelAgreesAKeyAndProvesTheRootKey) {
    korvsim::ChipConfig config = chip_config("kr532rt");
    config.security.root_key_pem = generate_key_pem();
    LoaderChip loader(config);
    auto host = korvsim::EcKey::generate();
    Bytes answer = loader.send(0x90, host.public_xy());
    ASSERT_EQ(answer.size(), 68u);
    Bytes secret = *host.shared_secret(Bytes(answer.begin() + 4, answer.end()));
    Bytes channel(secret.begin(), secret.begin() + 16);

    answer = loader.send(0x91);
    ASSERT_EQ(answer.size(), 100u);
    Bytes challenge =
        *korvsim::aes_cbc(channel, Bytes(answer.begin() + 4, answer.begin() + 36), false);
    auto root_xy = korvsim::public_xy_from_pem(config.security.root_key_pem);
    EXPECT_TRUE(korvsim::ecdsa_verify_p256(*root_xy, challenge,
                                           Bytes(answer.begin() + 36, answer.begin() + 68),
                                           Bytes(answer.begin() + 68, answer.end())));

    Bytes plain(16, 0);
    plain[3] = 0xA5;
    Bytes sealed = *korvsim::aes_cbc(channel, plain, true);
    EXPECT_EQ(loader.send(0x80, cat(words({32}), sealed)), ok());
    EXPECT_EQ(loader.chip->efuse().read(32, 16), plain);
    answer = loader.send(0x81, words({32, 16}));
    ASSERT_EQ(answer.size(), 20u);
    EXPECT_EQ(*korvsim::aes_cbc(channel, Bytes(answer.begin() + 4, answer.end()), false), plain);
}

TEST(SimEfuse, SecureCommandsNeedAnAgreedKeyAndARootKey) {
    LoaderChip loader(chip_config("kr530"));
    EXPECT_EQ(loader.send(0x80, cat(words({0}), Bytes(16, 0))), fl(0x0603));
    EXPECT_EQ(loader.send(0x91), fl(0x0603));
    ASSERT_EQ(loader.send(0x90, korvsim::EcKey::generate().public_xy()).size(), 68u);
    EXPECT_EQ(loader.send(0x91), fl(0x0602));
    EXPECT_EQ(loader.send(0x90, Bytes(64, 0x01)), fl(0x0601));  // not a curve point
}

TEST(SimEfuse, ChipsWithoutTheSecureChannelRefuseItsCommands) {
    LoaderChip loader(chip_config("kr310"));
    EXPECT_EQ(loader.send(0x90, korvsim::EcKey::generate().public_xy()), fl(0x0101));
}
