// Efuse writes, reads and the MAC read of the loader driver over the simulated chip, plain and
// over the secure channel, for every chip family.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "loader/efuse_image.h"
#include "loader/efuse_ops.h"
#include "sim/sim_crypto.h"

using namespace efusetest;
namespace ku = korv_utils;

namespace {

// Drives the loader's efuse code against a simulated chip and judges it by the bytes the chip ends
// up holding, the frames seen on the port, and the recorded error code or log text. The chip's
// configuration, root key included, has to be complete before SimDriver is built from it. For the
// secure channel, the chip signs with the key in its configuration and the host checks against a
// public key file; this path, below the application directory, is where the host looks unless the
// keys file names another.
constexpr const char* kRootPub = "utils/pem/room_root_publickey_ecc.pem";

// Efuse write frames (plain or secure): (command id, address).
std::vector<std::pair<int, std::int64_t>> efuse_writes(const SimChipPort& port) {
    std::vector<std::pair<int, std::int64_t>> out;
    for (const Bytes& f : port.writes()) {
        // Byte 0 is the command id, 0x40 for a plain write and 0x80 for a secure one. Bytes 4 to 7
        // hold the address with its low byte first, hence the reversal: 70 00 00 00 becomes 00 00
        // 00 70, address 112. Shorter frames cannot hold an address and are passed over.
        if (f.size() >= 8 && (f[0] == 0x40 || f[0] == 0x80)) {
            out.emplace_back(f[0],
                             static_cast<std::int64_t>(ku::bytearray_to_int(
                                 ku::bytearray_reverse(Bytes(f.begin() + 4, f.begin() + 8)))));
        }
    }
    return out;
}

Bytes full_image() {
    Bytes image(512);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Setting the low bit keeps every byte non-zero. A blank efuse reads as zeros, so a byte
        // that was never written cannot pass for a written one. At i = 7 the sum is 260, which
        // wraps to 4 and becomes 5.
        image[i] = static_cast<std::uint8_t>(i * 37 + 1) | 0x01;
    }
    return image;
}

// The addresses are those of the expected write frames, in the order they are sent; secure picks
// both the channel and the command id expected in those frames.
struct FamilyCase {
    const char* chip;
    const char* revision;
    bool secure;
    std::vector<std::int64_t> addresses;
};

// Each region is written from its start and then once more at its last 16 bytes: 0 and 112 for
// bytes 0 to 127, 128 and 240 for 128 to 255, 256 and 496 for 256 to 511. The order matters, since
// those last bytes hold the protection words.
const std::vector<std::int64_t> kWordsLast = {0, 112, 128, 240, 256, 496};

class EfuseFamily : public testing::TestWithParam<FamilyCase> {};

}  // namespace

TEST_P(EfuseFamily, WritesVerifiesAndReadsBackTheWholeImage) {
    const FamilyCase& c = GetParam();
    loomtest::AppDir app;
    korvsim::ChipConfig config = chip_config(c.chip, c.revision);
    // One call serves both sides: the file is created where the host looks for its trusted key,
    // and the returned value becomes the chip's root key.
    config.security.root_key_pem = app.make_ec_key(kRootPub);
    SimDriver sim(config);
    Bytes image = full_image();

    ASSERT_TRUE(sim.driver->efuse().efuse_load_specified(std::nullopt, std::nullopt, image,
                                                         efuse::efuse_create_mask_data(image),
                                                         efuse::EfuseCheck::strict, c.secure));
    EXPECT_EQ(sim.chip->efuse().bytes(), image);
    std::vector<std::int64_t> addresses;
    for (auto [id, addr] : efuse_writes(*sim.port)) {
        EXPECT_EQ(id, c.secure ? 0x80 : 0x40);
        addresses.push_back(addr);
    }
    EXPECT_EQ(addresses, c.addresses);

    // Reads all 512 bytes back over the same kind of channel; the returned bytes and the saved
    // file must both equal the image.
    auto [ok, read] = sim.driver->efuse().efuse_read_main_process(
        0, 512, false, app.path("efuse.bin").string(), c.secure);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read, image);
    EXPECT_EQ(app.read("efuse.bin"), image);
}

// The kr530 rows expect one frame per region, highest address first, unlike the other chips. Test
// names join chip and revision, so a pair may be listed only once: googletest rejects duplicate
// names.
INSTANTIATE_TEST_SUITE_P(
    Chips, EfuseFamily,
    testing::Values(FamilyCase{"kr310", "a0", false, kWordsLast},
                    FamilyCase{"kr420", "a0", false, kWordsLast},
                    FamilyCase{"kr420e", "a0", true, kWordsLast},
                    FamilyCase{"kr530", "a0", true, {256, 128, 0}},
                    FamilyCase{"kr530", "a1", true, {256, 128, 0}},
                    FamilyCase{"kr530mx", "a1", true, kWordsLast},  // with the block CRC
                    FamilyCase{"kr532rt", "a1", true, kWordsLast},  // with the block CRC
                    FamilyCase{"kr532rt", "a0", true, kWordsLast}),
    [](const auto& info) { return std::string(info.param.chip) + "_" + info.param.revision; });

TEST(EfuseDriver, AChallengeNotSignedByTheRootKeyStopsTheWrite) {
    loomtest::AppDir app;
    korvsim::ChipConfig config = chip_config("kr532rt");
    config.security.root_key_pem = app.make_ec_key("chip_root.pem");
    app.make_ec_key(kRootPub);  // the host trusts another key
    SimDriver sim(config);
    LogCapture log;
    Bytes image(128, 0x11);
    EXPECT_FALSE(sim.driver->efuse().efuse_load_specified(std::nullopt, std::nullopt, image,
                                                          efuse::efuse_create_mask_data(image),
                                                          efuse::EfuseCheck::masked, true));
    EXPECT_TRUE(log.contains("Failed to verify challenge"));
    // The challenge itself has to cross the port, so the test looks for the absence of efuse write
    // frames rather than for a silent port.
    EXPECT_TRUE(efuse_writes(*sim.port).empty());
    EXPECT_EQ(sim.chip->efuse().bytes(), Bytes(512, 0));
}

// Nothing is placed at the default path, so the host can only verify the chip's challenge with the
// key named under root_public_key. Success of the strict secure write shows that the entry was
// followed.
TEST(EfuseDriver, ARootKeyFromTheKeysFileIsUsed) {
    loomtest::AppDir app;
    korvsim::ChipConfig config = chip_config("kr530mx", "a1");
    config.security.root_key_pem = app.make_ec_key("keys/root.pem");
    app.set_key("root_public_key", app.path("keys/root.pem").string());
    SimDriver sim(config);
    Bytes image(128, 0x22);
    EXPECT_TRUE(sim.driver->efuse().efuse_load_specified(std::nullopt, std::nullopt, image,
                                                         efuse::efuse_create_mask_data(image),
                                                         efuse::EfuseCheck::strict, true));
}

// The text is hex, so eight digits are 4 bytes. They start on a 16-byte boundary, 0x10, but end at
// 0x14, inside a block. The check comes before the secure handshake, so the port must have seen no
// writes at all.
TEST(EfuseDriver, SecureDataEndingInsideABlockFailsBeforeAnythingIsSent) {
    loomtest::AppDir app;
    korvsim::ChipConfig config = chip_config("kr420e");
    config.security.root_key_pem = app.make_ec_key(kRootPub);
    SimDriver sim(config);
    LogCapture log;
    EXPECT_FALSE(sim.driver->efuse().efuse_load_data_process(
        "01020304", 0x10, 0, efuse::EfuseCheck::masked, false, true));
    EXPECT_TRUE(log.contains("not a multiple of 16"));
    EXPECT_TRUE(sim.port->writes().empty());
}

// No application directory or key is needed, because a plain chip takes the data without the
// secure channel. The whole 512-byte efuse is compared, so a stray write elsewhere fails too.
TEST(EfuseDriver, DataAtAnAddressLandsThereOnAPlainChip) {
    SimDriver sim(chip_config("kr310"));
    ASSERT_TRUE(sim.driver->efuse().efuse_load_data_process(
        "a1b2c3d4", 0x10, 0, efuse::EfuseCheck::strict, false, false));
    Bytes expected(512, 0);
    expected[0x10] = 0xA1;
    expected[0x11] = 0xB2;
    expected[0x12] = 0xC3;
    expected[0x13] = 0xD4;
    EXPECT_EQ(sim.chip->efuse().bytes(), expected);
    // bytes 0-123 (32 image bytes and 4 zeros), then the protection word write at 112
    EXPECT_EQ(efuse_writes(*sim.port),
              (std::vector<std::pair<int, std::int64_t>>{{0x40, 0}, {0x40, 112}}));
}

TEST(EfuseDriver, DataBeyondByte511IsOutOfRange) {
    SimDriver sim(chip_config("kr310"));
    LogCapture log;
    // 32 hex digits are 16 bytes: from 500 they would end at 516, past the 512 bytes of efuse, and
    // nothing may be sent.
    EXPECT_FALSE(sim.driver->efuse().efuse_load_data_process(
        std::string(32, 'f'), 500, 0, efuse::EfuseCheck::masked, false, false));
    EXPECT_TRUE(log.contains("The efuse data is out of range"));
    EXPECT_TRUE(sim.port->writes().empty());
    // From 496 the same 16 bytes end at exactly 512, the highest start that still fits.
    EXPECT_TRUE(sim.driver->efuse().efuse_load_data_process(
        std::string(32, 'f'), 496, 0, efuse::EfuseCheck::masked, false, false));
}

// What arg means depends on the kind; for flip it is the offset of the byte to spoil in the
// answer. The message is looked for in both outcomes, the code only after a failure.
struct FaultCase {
    korvsim::FaultKind kind;
    const char* command;
    std::uint32_t arg;
    int times;  // answers the fault reaches
    bool written;
    const char* code;  // when not written
    const char* message;
};

class EfuseFault : public testing::TestWithParam<FaultCase> {};

TEST_P(EfuseFault, FailsWithItsCodeOrIsOvercome) {
    SimDriver sim(chip_config("kr310"));
    const FaultCase& c = GetParam();
    for (int i = 0; i < c.times; ++i) {
        // One fault is added for each answer to be hit: a single one leaves the next read-back
        // clean, while 100 outlast the driver's repeated reads.
        sim.chip->faults().add({c.kind, c.command, 1, c.arg});
    }
    LogCapture log;
    Bytes image(128, 0x33);
    EXPECT_EQ(sim.driver->efuse().efuse_load_specified(std::nullopt, std::nullopt, image,
                                                       efuse::efuse_create_mask_data(image),
                                                       efuse::EfuseCheck::strict, false),
              c.written);
    // The code is compared only on failure; the row that succeeds leaves it empty.
    if (!c.written) {
        EXPECT_EQ(recorded_code(), c.code);
    }
    EXPECT_TRUE(log.contains(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EfuseFault,
    testing::Values(
        FaultCase{korvsim::FaultKind::refuse, "efuse_write", 0x0403, 1, false, "0021",
                  "Write failed"},
        // one read-back corrupted on the line is read again
        FaultCase{korvsim::FaultKind::flip, "efuse_read", 4, 1, true, "", "Verification succeeded"},
        // every read-back corrupted: no two reads agree, so nothing is verified
        FaultCase{korvsim::FaultKind::flip, "efuse_read", 4, 100, false, "0020", "Verify failed"}));

// The length is how many MAC bytes the driver must return for that chip, 6 or 8.
struct MacCase {
    const char* chip;
    std::size_t len;
};

class MacRead : public testing::TestWithParam<MacCase> {};

TEST_P(MacRead, ReturnsTheMacAfterItsCrcIsChecked) {
    SimDriver sim(chip_config(GetParam().chip));
    auto [ok, mac] = sim.driver->efuse().efuse_read_mac_addr_process(sim.driver->get_mac_len());
    ASSERT_TRUE(ok);
    const Bytes& sim_mac = sim.chip->efuse().mac();
    // Only the first len bytes of the simulated MAC are compared. A wrong get_mac_len() also fails
    // here, because vectors of different sizes are unequal.
    EXPECT_EQ(mac, Bytes(sim_mac.begin(), sim_mac.begin() + GetParam().len));
}

INSTANTIATE_TEST_SUITE_P(Chips, MacRead,
                         testing::Values(MacCase{"kr310", 6}, MacCase{"kr420", 8},
                                         MacCase{"kr420e", 8}, MacCase{"kr532rt", 6}));

// One spoiled answer is enough to fail the MAC read, whereas a spoiled efuse read-back is read
// again.
TEST(MacRead, AWrongCrcIsRecordedAs0025) {
    SimDriver sim(chip_config("kr310"));
    // answer: "OK", 2 length bytes, 6 MAC bytes, CRC: flip the first CRC byte
    sim.chip->faults().add({korvsim::FaultKind::flip, "efuse_read_mac", 1, 10});
    LogCapture log;
    EXPECT_FALSE(sim.driver->efuse().efuse_read_mac_addr_process(sim.driver->get_mac_len()).first);
    EXPECT_EQ(recorded_code(), "0025");
    EXPECT_TRUE(log.contains("The mac crc is 0x"));
}

// The chip refuses the command itself, so there is no MAC to check and the code differs from that
// of a CRC mismatch.
TEST(MacRead, ARefusedReadIsRecordedAs0023) {
    SimDriver sim(chip_config("kr310"));
    sim.chip->faults().add({korvsim::FaultKind::refuse, "efuse_read_mac", 1, 0x0406});
    EXPECT_FALSE(sim.driver->efuse().efuse_read_mac_addr_process(sim.driver->get_mac_len()).first);
    EXPECT_EQ(recorded_code(), "0023");
}

// Step 3 passes the first time and step 9 completes the run; the second step 3 meets the same
// simulated chip, and so the same MAC, on the same driver. Both earlier steps are asserted, so the
// refusal cannot come from a run that never finished.
TEST(MacRead, CheckMacRefusesTheSameChipTwiceWith000A) {
    SimDriver sim(chip_config("kr530"));
    sim.driver->settings().macaddr_check = true;
    ASSERT_TRUE(sim.driver->run_step3_read_mac_addr().is_continue());
    ASSERT_TRUE(sim.driver->run_step9_lock().result);
    RunResult again = sim.driver->run_step3_read_mac_addr();
    EXPECT_FALSE(again.result);
    EXPECT_EQ(recorded_code(), "000A");
}
