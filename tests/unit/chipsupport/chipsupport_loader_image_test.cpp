// Loader image signing and encryption, checked block by block and by the openssl tool.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "chipsupport/chip_support_module.h"
#include "chipsupport/loader_image.h"
#include "chipsupport_test_util.h"
#include "core/korv_utils.h"

using namespace chipsupport;
using cstest::slice;
using cstest::word_at;

namespace {

const std::string aes_key = "000102030405060708090a0b0c0d0e0f";
const std::string aes_iv = "f0e0d0c0b0a090807060504030201000";

struct Family {
    const char* chip;
    std::size_t header, flag, segcnt, hash, crc;
};

const Family families[] = {
    {"kr310", 176, 116, 120, 132, 172},   {"kr420", 176, 116, 120, 132, 172},
    {"kr420e", 240, 116, 120, 132, 236},  {"kr530", 256, 120, 132, 136, 252},
    {"kr530mx", 256, 120, 132, 136, 252}, {"kr532rt", 256, 120, 132, 136, 252},
};

class ChipsupportLoaderImage : public ::testing::Test {
  protected:
    void SetUp() override { keys = cstest::make_p256_keys(dir.path()); }

    // A plain loader: a header whose flag word holds `flags`, then `body_len` counting bytes.
    std::string loader(const Family& f, std::uint32_t flags, std::size_t body_len = 1000) {
        Bytes data(f.header, 0);
        const Bytes fw = korv_utils::int_to_4bytearray_l(flags);
        std::copy(fw.begin(), fw.end(), data.begin() + f.flag);
        for (std::size_t i = 0; i < body_len; ++i) {
            data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        }
        const auto path = dir.path() / (std::string(f.chip) + "_loader.bin");
        cstest::write_file(path, data);
        return path.string();
    }

    Bytes run(const Family& f, const std::string& path, int sign, int encrypt) {
        auto [ok, image] = encrypt_loader_bin(f.chip, path, sign, encrypt, aes_key, aes_iv, "",
                                              keys.private_pem.string());
        EXPECT_TRUE(ok);
        return image;
    }

    int tool(const std::vector<std::string>& argv) {
        return cstest::run_tool(argv, dir.path() / "tool_output.txt");
    }

    // (r, s) as the DER signature that openssl dgst reads.
    std::string der_signature(const Bytes& r, const Bytes& s) {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), 32, nullptr), BN_bin2bn(s.data(), 32, nullptr));
        unsigned char* der = nullptr;
        const int len = i2d_ECDSA_SIG(sig, &der);
        const auto path = dir.path() / "sig.der";
        cstest::write_file(path, Bytes(der, der + len));
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
        return path.string();
    }

    // X || Y as a DER SubjectPublicKeyInfo of a P-256 key: fixed prefix, then 04 X Y.
    std::string der_public_key(const Bytes& xy) {
        Bytes der =
            korv_utils::hexstr_to_bytearray("3059301306072a8648ce3d020106082a8648ce3d030107034200");
        der.push_back(0x04);
        der.insert(der.end(), xy.begin(), xy.end());
        const auto path = dir.path() / "pub.der";
        cstest::write_file(path, der);
        return path.string();
    }

    cstest::TempDir dir;
    cstest::KeyFiles keys;
};

TEST_F(ChipsupportLoaderImage, SignedAndEncryptedBlocksSitAtTheirOffsets) {
    for (const Family& f : families) {
        const Bytes img = run(f, loader(f, 0), 1, 1);
        const std::size_t pk = f.header, sig = pk + 68, iv = sig + 72, body = iv + 20;
        ASSERT_EQ(img.size(), body + 1008) << f.chip;
        EXPECT_EQ(slice(img, pk + 64, 4), korv_utils::get_crc32_bytearray(slice(img, pk, 64)));
        EXPECT_EQ(word_at(img, sig), 64u);
        EXPECT_EQ(slice(img, sig + 68, 4), korv_utils::get_crc32_bytearray(slice(img, sig, 68)));
        EXPECT_EQ(slice(img, iv, 16), korv_utils::hexstr_to_bytearray(aes_iv));
        EXPECT_EQ(slice(img, iv + 16, 4), korv_utils::get_crc32_bytearray(slice(img, iv, 16)));
        EXPECT_EQ(word_at(img, f.segcnt), 1u) << f.chip;
        EXPECT_EQ(slice(img, f.crc, 4), korv_utils::get_crc32_bytearray(slice(img, 0, f.crc)))
            << f.chip;
    }
}

TEST_F(ChipsupportLoaderImage, OpensslVerifiesTheSignatureAndDecryptsTheBody) {
    for (const Family& f : families) {
        const std::string path = loader(f, 0);
        const Bytes plain = korv_utils::fill_to_16(slice(cstest::read_file(path), f.header, 1000));
        const Bytes img = run(f, path, 1, 1);
        const std::size_t pk = f.header, sig = pk + 68, iv = sig + 72, body = iv + 20;

        const auto signed_data = dir.path() / "signed.bin";
        cstest::write_file(signed_data, slice(img, iv, img.size() - iv));
        EXPECT_EQ(tool({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify",
                        der_public_key(slice(img, pk, 64)), "-signature",
                        der_signature(slice(img, sig + 4, 32), slice(img, sig + 36, 32)),
                        signed_data.string()}),
                  0)
            << f.chip << cstest::read_text(dir.path() / "tool_output.txt");
        Bytes tampered = cstest::read_file(signed_data);
        tampered.back() ^= 1;
        cstest::write_file(signed_data, tampered);
        EXPECT_EQ(tool({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify",
                        (dir.path() / "pub.der").string(), "-signature",
                        (dir.path() / "sig.der").string(), signed_data.string()}),
                  1)
            << f.chip;

        const auto cipher = dir.path() / "body.bin", out = dir.path() / "plain.bin";
        cstest::write_file(cipher, slice(img, body, img.size() - body));
        ASSERT_EQ(tool({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", aes_key, "-iv",
                        aes_iv, "-in", cipher.string(), "-out", out.string()}),
                  0);
        EXPECT_EQ(cstest::read_file(out), plain) << f.chip;
    }
}

TEST_F(ChipsupportLoaderImage, FlagBitsPerFamily) {
    struct Case {
        const Family& f;
        std::uint32_t in;
        int sign, encrypt;
        std::uint32_t out;
    } cases[] = {
        {families[0], 0, 0, 1, 0x4},        // kr310: encrypting leaves key_sel alone
        {families[0], 0, 1, 0, 0x1},        // signing: bit 0 only
        {families[1], 0x20, 0, 1, 0x34},    // kr420: key_sel 2 keeps bit 5, gains bit 4
        {families[2], 0, 1, 1, 0x15},       // kr420e: bits 0, 2, 4
        {families[3], 0x20, 1, 1, 0x25},    // kr530: key_sel untouched
        {families[4], 0xF00, 0, 1, 0xF04},  // other bits kept
    };
    for (const auto& c : cases) {
        const Bytes img = run(c.f, loader(c.f, c.in), c.sign, c.encrypt);
        EXPECT_EQ(word_at(img, c.f.flag), c.out) << c.f.chip;
    }
}

TEST_F(ChipsupportLoaderImage, EncryptOnlyHashInputPerFamily) {
    // kr310: the IV block alone; kr530: the encrypted body alone.
    const Bytes i310 = run(families[0], loader(families[0], 0), 0, 1);
    ASSERT_EQ(i310.size(), 176u + 20 + 1008);
    EXPECT_EQ(slice(i310, 132, 32), korv_utils::img_create_sha256_data(slice(i310, 176, 20)));
    const Bytes i530 = run(families[3], loader(families[3], 0), 0, 1);
    ASSERT_EQ(i530.size(), 256u + 20 + 1008);
    EXPECT_EQ(slice(i530, 136, 32), korv_utils::img_create_sha256_data(slice(i530, 276, 1008)));
}

TEST_F(ChipsupportLoaderImage, SignOnlyHasNoIvBlockAndHashesTheBody) {
    for (const Family& f : {families[0], families[3]}) {
        const Bytes img = run(f, loader(f, 0), 1, 0);
        ASSERT_EQ(img.size(), f.header + 68 + 72 + 1008);
        EXPECT_EQ(slice(img, f.hash, 32),
                  korv_utils::img_create_sha256_data(slice(img, f.header + 140, 1008)));
    }
}

TEST_F(ChipsupportLoaderImage, HashIgnoreAndCrcIgnoreBits) {
    const Family& f = families[0];
    const std::uint32_t hash_ignore = 1u << 17, crc_ignore = 1u << 16;
    // hash_ignore without signing: the hash place keeps the input's (zero) bytes.
    Bytes img = run(f, loader(f, hash_ignore), 0, 1);
    EXPECT_EQ(slice(img, f.hash, 32), Bytes(32, 0));
    // hash_ignore is overruled by signing.
    img = run(f, loader(f, hash_ignore), 1, 0);
    EXPECT_NE(slice(img, f.hash, 32), Bytes(32, 0));
    // crc_ignore: the header CRC bytes stay those of the input.
    img = run(f, loader(f, crc_ignore), 0, 1);
    EXPECT_EQ(slice(img, f.crc, 4), Bytes(4, 0));
}

TEST_F(ChipsupportLoaderImage, BodyPaddingToSixteen) {
    const Family& f = families[3];
    EXPECT_EQ(run(f, loader(f, 0, 1008), 0, 1).size(), 256u + 20 + 1008);
    EXPECT_EQ(run(f, loader(f, 0, 1), 0, 1).size(), 256u + 20 + 16);
}

TEST_F(ChipsupportLoaderImage, NoFlagsGivesNoImage) {
    auto [ok, image] = encrypt_loader_bin("kr310", loader(families[0], 0), 0, 0, "", "", "", "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(image.empty());
}

TEST_F(ChipsupportLoaderImage, KeyTextsGiveTheSameKeyAndFreshSignatures) {
    const Family& f = families[2];
    const std::string path = loader(f, 0);
    const Bytes from_file = run(f, path, 1, 0);
    auto [ok, from_text] =
        encrypt_loader_bin(f.chip, path, 1, 0, "", "", "", "", cstest::pem_body(keys.private_pem),
                           cstest::pem_body(keys.public_pem));
    ASSERT_TRUE(ok);
    EXPECT_EQ(slice(from_text, f.header, 68), slice(from_file, f.header, 68));
    EXPECT_NE(slice(from_text, f.header + 68, 72), slice(from_file, f.header + 68, 72));
}

TEST_F(ChipsupportLoaderImage, GivenPublicKeyFileIsUsedAsIs) {
    const Family& f = families[0];
    const cstest::TempDir other;
    const cstest::KeyFiles other_keys = cstest::make_p256_keys(other.path());
    const std::string path = loader(f, 0);
    const Bytes derived = run(f, path, 1, 0);
    auto [ok, img] = encrypt_loader_bin(f.chip, path, 1, 0, "", "", other_keys.public_pem.string(),
                                        keys.private_pem.string());
    ASSERT_TRUE(ok);
    EXPECT_NE(slice(img, f.header, 64), slice(derived, f.header, 64));
}

// A bad key fails the operation on every chip type, never the process.
TEST_F(ChipsupportLoaderImage, KeyAndInputFailuresThrowOnEveryChip) {
    const auto garbage = dir.path() / "garbage.pem";
    cstest::write_text(garbage,
                       "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n");
    for (const Family& f : families) {
        const std::string path = loader(f, 0);
        EXPECT_THROW(encrypt_loader_bin(f.chip, path, 1, 0, "", "", "", garbage.string()),
                     KorvError)
            << f.chip;
        EXPECT_THROW(encrypt_loader_bin(f.chip, path, 1, 0, "", "", "",
                                        (dir.path() / "missing.pem").string()),
                     KorvError);
        EXPECT_THROW(encrypt_loader_bin(f.chip, path, 1, 0, "", "", "", "", "not base64!"),
                     KorvError);
        EXPECT_THROW(encrypt_loader_bin(f.chip, path, 0, 1, "00zz", aes_iv, "", ""), KorvError);
        EXPECT_THROW(encrypt_loader_bin(f.chip, path, 0, 1, "0011", aes_iv, "", ""), KorvError);
        EXPECT_THROW(encrypt_loader_bin(f.chip, loader(f, 0, 0), 0, 1, aes_key, aes_iv, "", ""),
                     KorvError);
        EXPECT_THROW(encrypt_loader_bin(f.chip, (dir.path() / "none.bin").string(), 0, 1, aes_key,
                                        aes_iv, "", ""),
                     KorvError);
    }
    EXPECT_THROW(encrypt_loader_bin("kr999", "x.bin", 1, 1, aes_key, aes_iv, "", ""), KorvError);
}

TEST(ChipsupportEncryptedPath, InsertsBeforeTheExtension) {
    EXPECT_EQ(encrypted_loader_path("a/b/eflash_loader_40m.bin"),
              "a/b/eflash_loader_40m_encrypt.bin");
    EXPECT_EQ(encrypted_loader_path("loader"), "loader_encrypt");
}

}  // namespace
