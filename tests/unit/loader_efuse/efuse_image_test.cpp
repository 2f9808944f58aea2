// Efuse images without a chip: masks, the read-back comparison, images from data, protected
// files (encrypted by the openssl program) and the block write plan of each chip family.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "loader/efuse_image.h"
#include "sim/sim_crypto.h"

using namespace efuse;
namespace ku = korv_utils;

// Checks the efuse image helpers on plain byte vectors, with no driver or chip involved. Data goes
// in as an image, a mask is derived from its non-zero bytes, and both are handed to the planner
// together with the layout of a chip name and revision. The resulting writes are compared by
// address, length and order, since order is part of what the tests fix. The compare and plan tests
// are table driven, while the protected file tests share a fixture that builds their input with
// openssl, so that decryption is checked against an independent implementation.
TEST(EfuseImage, MaskMarksEveryNonZeroByte) {
    // The mask is per byte, not per bit: 0x12 and 0x80 both become 0xFF, so a single set bit
    // selects the whole byte.
    EXPECT_EQ(efuse_create_mask_data({0x00, 0x12, 0x00, 0x34, 0x80}),
              Bytes({0x00, 0xFF, 0x00, 0xFF, 0xFF}));
}

struct CompareCase {
    // The three vectors may differ in length. The table uses that to pin what a missing read or
    // mask byte means.
    Bytes read, mask, written;
    bool masked_ok, strict_ok;
};

class EfuseCompare : public testing::TestWithParam<CompareCase> {};

// Both checks fail a written bit under the mask that reads unset; only the strict one fails a
// written bit the mask leaves out.
TEST_P(EfuseCompare, ChecksTheMaskedWrittenBits) {
    const auto& c = GetParam();
    // The masked results agree with (read & mask & written) == (written & mask) on each byte. With
    // read 0x10, mask 0x10 and written 0x12, both sides are 0x10, so the check passes.
    EXPECT_EQ(efuse_compare(c.read, c.mask, c.written, EfuseCheck::masked), c.masked_ok);
    // The strict results compare the same left side with the whole written byte. In that example
    // 0x10 is not 0x12, so it fails, and a zero mask fails for any non-zero written byte even if
    // the read-back is perfect.
    EXPECT_EQ(efuse_compare(c.read, c.mask, c.written, EfuseCheck::strict), c.strict_ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EfuseCompare,
    testing::Values(CompareCase{{0x10}, {0xFF}, {0x12}, false, false},  // a written bit is missing
                    CompareCase{{0x13}, {0xFF}, {0x12}, true, true},    // extra bits set before
                    CompareCase{{0x12}, {0x00}, {0x12}, true, false},   // unmasked written bit
                    CompareCase{{0x10}, {0x10}, {0x12}, true, false},   // unset, but not under mask
                    CompareCase{{0x02}, {0x12}, {0x12}, false, false},  // masked bit 0x10 unset
                    CompareCase{{0xFF}, {0x00}, {0x00}, true, true},
                    CompareCase{{0x12}, {}, {0x12}, true, false},  // missing mask byte counts as 0
                    // a short image: the read-back block is longer than the data written
                    CompareCase{{0x12, 0x77, 0x77}, {0xFF}, {0x12}, true, true},
                    CompareCase{{0x12}, {0xFF, 0xFF}, {0x12, 0x01}, false, false}));

TEST(EfuseImage, DataAtAnAddressIsPaddedToSixteen) {
    // Sixteen leading zeros place the data at 0x10. The 20 bytes so far are then filled up to the
    // next multiple of 16, which is 32.
    Bytes image = efuse_data_image(0x10, {0x01, 0x00, 0x02, 0x03});
    Bytes expected(32, 0);
    expected[16] = 0x01;
    expected[18] = 0x02;
    expected[19] = 0x03;
    EXPECT_EQ(image, expected);
    // 496 + 16 is already a multiple of 16, so no padding may be added. An extra 16 bytes would
    // run past the 512-byte image.
    EXPECT_EQ(efuse_data_image(496, Bytes(16, 1)).size(), 512u);
}

TEST(EfuseImage, ShortImageOnKr310IsABodyWriteAndAnEmptyProtectionWord) {
    Bytes image = efuse_data_image(0x10, {0xAA, 0xBB, 0xCC, 0xDD});
    auto plan =
        plan_block_writes(image, efuse_create_mask_data(image), efuse_layout("kr310", "a0"));
    // This has to be an ASSERT, because the lines below index the plan and would read past its end
    // if it were shorter.
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].log, "Load efuse 0");
    EXPECT_EQ(plan[0].address, 0);
    EXPECT_EQ(plan[0].plain.size(), 36u);  // 32 image bytes and 4 zero bytes
    // The read-back length stays at the full block even though 36 bytes are written, so the
    // comparison must accept a read longer than the data.
    EXPECT_EQ(plan[0].read_length, 128);
    EXPECT_EQ(plan[1].kind, BlockKind::protection);
    EXPECT_EQ(plan[1].address, 112);
    // The image ends at byte 32 and has nothing at 124 to 127, so the usual 16-byte write shrinks
    // to its 12 leading zeros.
    EXPECT_EQ(plan[1].plain, Bytes(12, 0));
    // Neither 36 nor 12 is a multiple of 16. The first such write in plan order is returned, hence
    // the body at address 0.
    EXPECT_EQ(first_unaligned(plan)->address, 0);
}

struct PlanCase {
    const char* chip;
    // address, plain length, read address, read length of each write in order
    std::vector<std::array<std::int64_t, 4>> writes;
};

class EfusePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(EfusePlan, FullImageWritesInTheFamilyOrder) {
    Bytes image(512);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The cast wraps, so byte 256 is 0 again and the image holds the values 0 to 255 twice.
        image[i] = static_cast<std::uint8_t>(i);
    }
    auto plan = plan_block_writes(image, efuse_create_mask_data(image),
                                  efuse_layout(GetParam().chip, "a0"));
    ASSERT_EQ(plan.size(), GetParam().writes.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto& w = GetParam().writes[i];
        // The index is printed on failure because the loop would otherwise not tell which write
        // differs.
        EXPECT_EQ(plan[i].address, w[0]) << i;
        EXPECT_EQ(static_cast<std::int64_t>(plan[i].plain.size()), w[1]) << i;
        EXPECT_EQ(plan[i].read_address, w[2]) << i;
        EXPECT_EQ(plan[i].read_length, w[3]) << i;
    }
    // An empty result means that each planned length is a multiple of 16, unlike the short kr310
    // image above.
    EXPECT_FALSE(first_unaligned(plan));
}

// The first chip writes whole blocks from the highest address down. The second goes upwards and
// follows each block with a 16-byte write at its end, for example 112 + 16 = 128 and 496 + 16 =
// 512.
INSTANTIATE_TEST_SUITE_P(
    Families, EfusePlan,
    testing::Values(PlanCase{"kr530",
                             {{256, 256, 256, 256}, {128, 128, 128, 128}, {0, 128, 0, 128}}},
                    PlanCase{"kr532rt",
                             {{0, 128, 0, 128},
                              {112, 16, 112, 16},
                              {128, 128, 128, 128},
                              {240, 16, 240, 16},
                              {256, 256, 256, 256},
                              {496, 16, 496, 16}}}));

TEST(EfuseImage, ProtectionWordWriteCarriesTheLastFourBytesOfTheBlock) {
    Bytes image(128, 0);
    image[124] = 0x11;
    image[127] = 0x44;
    auto plan = plan_block_writes(image, efuse_create_mask_data(image), {});
    Bytes word(16, 0);
    // The second write starts at 112, so image byte 124 lands at index 12 and byte 127 at index
    // 15.
    word[12] = 0x11;
    word[15] = 0x44;
    EXPECT_EQ(plan[1].plain, word);
    // The body must not carry the word, since efuse bits cannot be cleared again and the separate
    // protection write would then come too late to matter.
    EXPECT_EQ(plan[0].plain, Bytes(128, 0));  // bytes 0-123 and four zero bytes
}

TEST(EfuseImage, RevisionA1BodyWriteEndsInTheCrcOfLengthAddressAndPlainData) {
    EfuseLayout layout = efuse_layout("kr530mx", "a1");
    ASSERT_TRUE(layout.block_crc);
    // Both the chip and the revision decide: the same chip at a0 and another chip at a1 go without
    // the CRC.
    EXPECT_FALSE(efuse_layout("kr530mx", "a0").block_crc);
    EXPECT_FALSE(efuse_layout("kr420e", "a1").block_crc);
    Bytes image(128, 0x5A);
    auto plan = plan_block_writes(image, efuse_create_mask_data(image), layout);
    Bytes sent(128, 0xEE);  // as if encrypted: the CRC still covers the plain data
    Bytes payload = block_payload(plan[0], sent, true);
    // Four address bytes come first, then the 128 data bytes, then the four CRC bytes.
    ASSERT_EQ(payload.size(), 4u + 128 + 4);
    // The first two bytes are the payload length in little-endian order, 0x88 = 136 = 4 + 128 + 4,
    // so the length counts the CRC itself. The other four are the block address 0.
    Bytes covered = {0x88, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The covered data comes from the plan and not from the image, because the plan has the last
    // four bytes zeroed.
    covered.insert(covered.end(), plan[0].plain.begin(), plan[0].plain.end());
    Bytes crc(payload.end() - 4, payload.end());
    EXPECT_EQ(crc, ku::int_to_4bytearray_l(korvsim::crc32(covered)));
    EXPECT_EQ(Bytes(payload.begin() + 4, payload.begin() + 132), sent);
}

// Keeps one key pair as hex text. It goes to openssl as it is and is decoded to bytes for the
// decryption, so both sides are bound to use the same pair.
class ProtectedFile : public testing::Test {
  protected:
    // A protected file whose image was encrypted by openssl with the given pair.
    Bytes make_file(const Bytes& image, std::uint32_t crc) {
        app.write("plain.bin", image);
        // With -nopad openssl takes whole 16-byte blocks only, so an image passed here must have a
        // length that is a multiple of 16.
        app.openssl({"enc", "-aes-128-cbc", "-nopad", "-K", key_hex, "-iv", iv_hex, "-in",
                     "@plain.bin", "-out", "@enc.bin"});
        Bytes file = ku::int_to_4bytearray_l(crc);
        // The resize keeps the four CRC bytes at the start and zero-fills the rest of the header,
        // so the cipher text begins exactly at kProtectedHeader.
        file.resize(kProtectedHeader, 0);
        Bytes enc = app.read("enc.bin");
        file.insert(file.end(), enc.begin(), enc.end());
        return file;
    }
    loomtest::AppDir app;
    std::string key_hex = "000102030405060708090a0b0c0d0e0f";
    std::string iv_hex = "a0a1a2a3a4a5a6a7a8a9aaab00000000";
};

TEST_F(ProtectedFile, DecryptsToTheImageWhoseCrcIsStored) {
    Bytes image(128);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Because 7 is odd, the 128 values modulo 256 are all different, so swapped or repeated
        // cipher blocks would show up in the comparison.
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto out =
        decrypt_protected_file(make_file(image, korvsim::crc32(image)),
                               ku::hexstr_to_bytearray(key_hex), ku::hexstr_to_bytearray(iv_hex));
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.image, image);
}

TEST_F(ProtectedFile, AWrongCrcIsReported) {
    Bytes image(128, 0x42);
    auto out =
        decrypt_protected_file(make_file(image, korvsim::crc32(image) ^ 1),
                               ku::hexstr_to_bytearray(key_hex), ku::hexstr_to_bytearray(iv_hex));
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.crc_mismatch);
}

TEST_F(ProtectedFile, AnEncryptedPartOfOddLengthIsRefused) {
    // 20 bytes are one whole AES block and 4 more. Key and IV have valid lengths, so the length of
    // the data is the one thing to refuse.
    Bytes file(kProtectedHeader + 20, 0);
    auto out = decrypt_protected_file(file, Bytes(16, 1), Bytes(16, 2));
    EXPECT_FALSE(out.ok);
    // A bad length must not be reported as a CRC mismatch, because callers can tell the two
    // failures apart by this flag.
    EXPECT_FALSE(out.crc_mismatch);
    EXPECT_NE(out.message.find("multiple of 16"), std::string::npos);
}
