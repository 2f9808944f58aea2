// Efuse data that needs keys: protected efuse files (key pair from the keys file or from the key
// file cfg.bin) and RSA-encrypted efuse data, all made with the openssl program. No key ever
// reaches the log.
#include <gtest/gtest.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "sim/sim_crypto.h"

using namespace efusetest;
namespace ku = korv_utils;

namespace {

// Runs efuse loads that depend on keys through the whole driver, down to the bytes in the
// simulated chip. Each test first puts keys and input files into its private directory, then calls
// the driver, and then looks at the efuse bytes, the captured log and the frames sent. Failing
// cases require an empty list of sent frames, as an efuse write cannot be undone. Two AES pairs
// are used: one encrypts the image, the other encrypts the key file that holds the first. The RSA
// tests must create their key pair before they encrypt anything.
const std::string kKey = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kIv = "000102030405060708090a0b00000000";
// This second pair protects cfg.bin alone. It never encrypts an image, so a load that used it
// directly on efuse.bin would fail the CRC check.
const std::string kFileKey = "603deb1015ca71be2b73aef0857d7781";
const std::string kFileIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

class EfuseKeys : public testing::Test {
  protected:
    // efuse.bin: a protected file of the image under kKey/kIv with the given CRC.
    void write_protected(const Bytes& image, std::uint32_t crc) {
        // The image length must be a multiple of 16, because openssl runs with -nopad. The CRC is
        // a parameter so that a test can store a wrong one.
        app.write("image.bin", image);
        app.openssl({"enc", "-aes-128-cbc", "-nopad", "-K", kKey, "-iv", kIv, "-in", "@image.bin",
                     "-out", "@image.enc"});
        Bytes file = ku::int_to_4bytearray_l(crc);
        // The CRC stays in the first four bytes, and the zero fill moves the cipher text to offset
        // 4096.
        file.resize(4096, 0);
        Bytes enc = app.read("image.enc");
        file.insert(file.end(), enc.begin(), enc.end());
        app.write("efuse.bin", file);
    }
    bool load_file() {
        // No test here creates efuse_mask.bin, so the driver has to derive the mask from the
        // decrypted image. That makes the strict check pass, as each non-zero byte is then masked.
        return sim.driver->efuse().efuse_load_specified(app.path("efuse.bin").string(),
                                                        app.path("efuse_mask.bin").string(), {}, {},
                                                        efuse::EfuseCheck::strict, false);
    }
    // Hex text of the plain data encrypted with the RSA public key, in blocks of `block` bytes.
    std::string rsa_encrypt(const Bytes& plain, std::size_t block) {
        std::string hex;
        // Each round encrypts one piece on its own, and the last may be shorter: 160 bytes with a
        // block of 100 give pieces of 100 and 60. With PKCS#1 v1.5 padding and a 1024-bit key a
        // piece may hold at most 117 bytes.
        for (std::size_t i = 0; i < plain.size(); i += block) {
            app.write("rsa_in.bin", Bytes(plain.begin() + static_cast<std::ptrdiff_t>(i),
                                          plain.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(plain.size(), i + block))));
            app.openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", "@rsa_pub.pem", "-pkeyopt",
                         "rsa_padding_mode:pkcs1", "-in", "@rsa_in.bin", "-out", "@rsa_out.bin"});
            hex += ku::bytearray_to_hexstr(app.read("rsa_out.bin"));
        }
        return hex;
    }
    void make_rsa_key() {
        // A 1024-bit key makes each cipher block 128 bytes long, the size named in the bad block
        // case below. A different key size would break that case.
        app.openssl({"genrsa", "-traditional", "-out", "@rsa.pem", "1024"});
        app.openssl({"rsa", "-in", "@rsa.pem", "-pubout", "-out", "@rsa_pub.pem"});
        // The keys file gets the name of the PEM file, not the key text itself.
        app.set_key("efuse_data_private_key", "rsa.pem");
    }
    void expect_no_key_in_log() {
        std::string text = log.all();
        for (const std::string& secret : {kKey, kIv, kFileKey, kFileIv}) {
            EXPECT_EQ(text.find(secret), std::string::npos);
        }
        // Tests that made no RSA key rely on this read giving an empty result for the absent file,
        // so the PEM part is skipped for them.
        Bytes pem = app.read("rsa.pem");
        std::string pem_text(pem.begin(), pem.end());
        if (!pem_text.empty()) {
            // The search text starts after the BEGIN line, which is the same for any key and would
            // prove nothing. Forty characters of the encoded body are enough to recognise a leaked
            // key.
            std::string body_line = pem_text.substr(pem_text.find('\n') + 1, 40);
            EXPECT_EQ(text.find(body_line), std::string::npos);
        }
    }

    loomtest::AppDir app;
    SimDriver sim{chip_config("kr310")};
    // Declared after sim, so the capture starts once the driver has been set up and ends before
    // the driver is destroyed. Messages from the setup are not in it.
    LogCapture log;
    Bytes image = Bytes(128, 0x5C);
};

}  // namespace

TEST_F(EfuseKeys, AProtectedFileIsDecryptedWithTheKeysFilePair) {
    app.set_key("efuse_key", kKey);
    app.set_key("efuse_iv", kIv);
    write_protected(image, korvsim::crc32(image));
    ASSERT_TRUE(load_file());
    // The 128 bytes include 124 to 127, which travel in the separate protection write, so this
    // covers both writes of the block.
    EXPECT_EQ(Bytes(sim.chip->efuse().bytes().begin(), sim.chip->efuse().bytes().begin() + 128),
              image);
    EXPECT_TRUE(log.contains("Decrypt efuse data"));
    EXPECT_TRUE(log.contains("Create efuse mask data"));  // no mask file: made from the image
    expect_no_key_in_log();
}

TEST_F(EfuseKeys, TheKeyFileCfgBinTakesPrecedence) {
    app.set_key("keyfile_key", kFileKey);
    app.set_key("keyfile_iv", kFileIv);
    // The key file content is the 16-byte key followed by the 16-byte IV. These 32 bytes are two
    // whole AES blocks, as -nopad needs.
    app.write("pair.bin", ku::hexstr_to_bytearray(kKey + kIv));
    app.openssl({"enc", "-aes-128-cbc", "-nopad", "-K", kFileKey, "-iv", kFileIv, "-in",
                 "@pair.bin", "-out", "@cfg.bin"});
    write_protected(image, korvsim::crc32(image));
    // efuse_key and efuse_iv are not set here, so success means that the pair was taken from
    // cfg.bin.
    ASSERT_TRUE(load_file());
    EXPECT_EQ(sim.chip->efuse().bytes()[0], 0x5C);
    expect_no_key_in_log();
}

TEST_F(EfuseKeys, AnUnusableKeyFileStopsBeforeAnythingIsSent) {
    app.set_key("keyfile_key", kFileKey);
    app.set_key("keyfile_iv", kFileIv);
    // 20 bytes are neither whole AES blocks nor the 32 bytes of a key and IV.
    app.write("cfg.bin", Bytes(20, 1));
    write_protected(image, korvsim::crc32(image));
    EXPECT_FALSE(load_file());
    EXPECT_TRUE(log.contains("Failed to get encrypted aes key and iv"));
    EXPECT_TRUE(sim.port->writes().empty());
}

TEST_F(EfuseKeys, ACrcMismatchRecords0021BeforeAnythingIsSent) {
    app.set_key("efuse_key", kKey);
    app.set_key("efuse_iv", kIv);
    // Adding 1 to an unsigned 32-bit value wraps at the top, so the stored CRC differs from the
    // right one in any case.
    write_protected(image, korvsim::crc32(image) + 1);
    EXPECT_FALSE(load_file());
    EXPECT_TRUE(log.contains("Efuse crc check failed"));
    EXPECT_EQ(recorded_code(), "0021");
    EXPECT_TRUE(sim.port->writes().empty());
}

TEST_F(EfuseKeys, NoKeyPairConfiguredIsAClearError) {
    write_protected(image, korvsim::crc32(image));
    EXPECT_FALSE(load_file());
    // The message has to name the missing entry, so that the user knows what to add to the keys
    // file.
    EXPECT_TRUE(log.contains("efuse_key"));
    EXPECT_TRUE(sim.port->writes().empty());
}

TEST_F(EfuseKeys, RsaEncryptedDataIsDecryptedAndWrittenAtItsAddress) {
    make_rsa_key();
    Bytes plain(160);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The values run from 1 to 160 with no zero among them, so the derived mask marks each
        // byte and none escapes the comparison.
        plain[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::string hex = rsa_encrypt(plain, 100);  // two cipher blocks
    ASSERT_TRUE(sim.driver->efuse().efuse_load_encrypted_data(hex, "0x20",
                                                              efuse::EfuseCheck::masked, false));
    // The data covers bytes 32 to 191. It goes past the first 128 bytes and includes the word at
    // 124 to 127.
    EXPECT_EQ(Bytes(sim.chip->efuse().bytes().begin() + 0x20,
                    sim.chip->efuse().bytes().begin() + 0x20 + 160),
              plain);
    EXPECT_TRUE(log.contains("Write encrypted efuse data"));
    expect_no_key_in_log();
}

TEST_F(EfuseKeys, DecimalStartAddressesAreAccepted) {
    make_rsa_key();
    // The text "48" has no 0x prefix and must mean byte 48. Read as hex it would be byte 72, and
    // the check below would find no data.
    ASSERT_TRUE(sim.driver->efuse().efuse_load_encrypted_data(rsa_encrypt({0xAB}, 100), "48",
                                                              efuse::EfuseCheck::masked, false));
    EXPECT_EQ(sim.chip->efuse().bytes()[48], 0xAB);
}

struct BadRsaCase {
    // False leaves the private key unconfigured. An empty hex text stands for a block of the right
    // size that cannot be decrypted.
    bool key;
    const char* hex;
    const char* message;
};

// EfuseKeys already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class EfuseBadRsa : public EfuseKeys, public testing::WithParamInterface<BadRsaCase> {};

TEST_P(EfuseBadRsa, FailsWithAClearMessageAndSendsNothing) {
    if (GetParam().key) {
        make_rsa_key();
    }
    std::string hex = GetParam().hex;
    if (hex.empty()) {
        hex = std::string(256, '7');  // one block that is not a PKCS#1 v1.5 cipher text
    }
    EXPECT_FALSE(sim.driver->efuse().efuse_load_encrypted_data(hex, "0x10",
                                                               efuse::EfuseCheck::masked, false));
    EXPECT_TRUE(log.contains(GetParam().message)) << log.all();
    EXPECT_TRUE(sim.port->writes().empty());
}

// Each row gets one step further than the one before: no key, text that is not hex, 2 bytes
// instead of a multiple of 128, and a full block with bad padding. The first row also gets the
// full block, so the missing key is its reason to fail.
INSTANTIATE_TEST_SUITE_P(Cases, EfuseBadRsa,
                         testing::Values(BadRsaCase{false, "", "efuse_data_private_key"},
                                         BadRsaCase{true, "zz", "not hex"},
                                         BadRsaCase{true, "0102", "128-byte blocks"},
                                         BadRsaCase{true, "", "RSA decryption"}));
