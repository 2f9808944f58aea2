// CRC-32, SHA-256, AES (known answers, round trips, a third-party decrypt) and the key pairs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/korv_bytes.h"
#include "core/korv_crypto.h"
#include "core/korv_error.h"
#include "core_test_util.h"

// Holds the checksum, hash and AES helpers to fixed answers, then to their own inverses and to the
// openssl command, since a mistake shared by encrypt and decrypt would cancel out in a round trip.
// The key pair tests share a fixture that writes a keys file into a temporary directory and points
// LOOM_KEYS_FILE at it, which is how the code under test finds its keys. Two of them overwrite
// that file before the lookup to take entries away.
extern char** environ;

using namespace korv_utils;

namespace {

const Bytes kKey = hexstr_to_bytearray("2b7e151628aed2a6abf7158809cf4f3c");
// These are 32 bytes, two whole AES blocks, so the same text suits CBC, which takes no partial
// block here.
const Bytes kPlain =
    hexstr_to_bytearray("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

// Runs a program with an argument vector (no shell); its exit status, or -1 when it cannot start.
int run(std::vector<std::string> args) {
    // posix_spawnp wants mutable strings in an array that ends with a null pointer. The pointers
    // refer into args, which is taken by value and lives until the child has been waited for.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The call searches PATH for the program and reports failure through its return value, an
    // error number, so any non-zero result means that no child was started.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Crc32, KnownValues) {
    // The bytes come least significant first: the CRC-32 of "abc" is 0x352441C2 and is returned as
    // C2 41 24 35.
    EXPECT_EQ(get_crc32_bytearray(string_to_bytearray("abc")), (Bytes{0xC2, 0x41, 0x24, 0x35}));
    EXPECT_EQ(crc32_value(string_to_bytearray("123456789")), 0xCBF43926u);
    // With no input the start value of CRC-32 and its final inversion cancel out, which leaves
    // zero.
    EXPECT_EQ(crc32_value({}), 0u);
}

TEST(Sha256, KnownValue) {
    EXPECT_EQ(bytearray_to_hexstr(img_create_sha256_data(string_to_bytearray("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Aes, KnownAnswersCbcAndCtr) {
    struct {
        // Selects the cipher mode: 0 is CBC and 1 is CTR. Decryption has to be given the same
        // value as encryption.
        int flash_img;
        const char* iv;
        const char* cipher;
    } cases[] = {
        {0, "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {1, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flash_img);
        Bytes iv = hexstr_to_bytearray(c.iv);
        Bytes cipher = img_create_encrypt_data(kPlain, kKey, iv, c.flash_img);
        EXPECT_EQ(bytearray_to_hexstr(cipher), c.cipher);
        EXPECT_EQ(img_create_decrypt_data(cipher, kKey, iv, c.flash_img), kPlain);
    }
}

TEST(Aes, CbcNeedsWholeBlocksCtrTakesAnyLength) {
    Bytes iv(16, 0x01);
    Bytes twenty(20, 0x5A);
    // Twenty bytes are one block and a quarter. CBC has to throw here in both directions rather
    // than pad, as padding would change the length of the data.
    EXPECT_THROW(img_create_encrypt_data(twenty, kKey, iv, 0), KorvError);
    EXPECT_THROW(img_create_decrypt_data(twenty, kKey, iv, 0), KorvError);
    // CTR combines the data with a key stream byte by byte, so the output is as long as the input.
    // The lengths cover empty data, less than one block and a partial block after whole ones.
    for (std::size_t len : {0u, 1u, 15u, 20u, 33u}) {
        Bytes data(len, 0x5A);
        Bytes cipher = img_create_encrypt_data(data, kKey, iv, 1);
        ASSERT_EQ(cipher.size(), len);
        EXPECT_EQ(img_create_decrypt_data(cipher, kKey, iv, 1), data);
    }
}

TEST(Aes, KeySizesAndBadArguments) {
    Bytes iv(16, 0);
    Bytes block(16, 0);
    for (std::size_t size : {16u, 24u, 32u}) {
        Bytes key(size, 0x11);
        EXPECT_EQ(img_create_decrypt_data(img_create_encrypt_data(block, key, iv), key, iv), block);
    }
    // Each of these calls has one wrong argument and is otherwise valid, so the throw can be tied
    // to the key length, the IV length or the mode.
    EXPECT_THROW(img_create_encrypt_data(block, Bytes(15, 0), iv), KorvError);
    EXPECT_THROW(img_create_encrypt_data(block, kKey, Bytes(8, 0)), KorvError);
    EXPECT_THROW(img_create_encrypt_data(block, kKey, iv, 2), KorvError);
}

TEST(Aes, OpensslCommandDecryptsOurCbc) {
    core_test::TempDir dir;
    Bytes iv = hexstr_to_bytearray("000102030405060708090a0b0c0d0e0f");
    Bytes plain(64);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The cast keeps the low eight bits, so the last byte is 63 * 7 = 441, cut to 185. All 64
        // bytes differ, which makes a swapped or repeated block visible.
        plain[i] = static_cast<std::uint8_t>(i * 7);
    }
    Bytes cipher = img_create_encrypt_data(plain, kKey, iv, 0);
    auto in = dir.path() / "cipher.bin";
    auto out = dir.path() / "plain.bin";
    core_test::write_file(in, std::string(cipher.begin(), cipher.end()));
    // The option -nopad is needed because our CBC output carries no padding; without it openssl
    // would check the last block for padding and fail.
    int status =
        run({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", bytearray_to_hexstr(kKey),
             "-iv", bytearray_to_hexstr(iv), "-in", in.string(), "-out", out.string()});
    // A machine without the openssl command skips the test, while an openssl that runs and fails
    // is caught by the next check.
    if (status == -1) {
        GTEST_SKIP() << "openssl command not available";
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(core_test::read_file(out), std::string(plain.begin(), plain.end()));
}

class KeyPairs : public ::testing::Test {
  protected:
    // The two pairs have different values so that a mix-up shows: the keyfile_ entries decrypt
    // cfg.bin, and the efuse_ entries are what get_security_key returns.
    void SetUp() override {
        core_test::write_file(_keys,
                              "keyfile_key = \"000102030405060708090a0b0c0d0e0f\"\n"
                              "keyfile_iv = \"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\"\n"
                              "efuse_key = \"2b7e151628aed2a6abf7158809cf4f3c\"\n"
                              "efuse_iv = \"101112131415161718191a1b00000000\"\n");
    }
    // cfg.bin holding the plain text encrypted under the key file pair.
    std::string write_key_file(const Bytes& plain) {
        // The key and IV repeat the keyfile_ entries written in SetUp. They have to stay equal, or
        // get_aes_encrypted_key would decrypt to other bytes.
        Bytes cipher =
            img_create_encrypt_data(plain, hexstr_to_bytearray("000102030405060708090a0b0c0d0e0f"),
                                    hexstr_to_bytearray("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
        auto path = _dir.path() / "cfg.bin";
        core_test::write_file(path, std::string(cipher.begin(), cipher.end()));
        return path.string();
    }
    // The order of these members matters: _keys is built from _dir, and _env from _keys.
    core_test::TempDir _dir;
    std::filesystem::path _keys = _dir.path() / "keys.toml";
    core_test::ScopedEnv _env{"LOOM_KEYS_FILE", _keys.string()};
};

TEST_F(KeyPairs, SecurityKeyFromKeysFile) {
    AesKeyPair pair = get_security_key();
    EXPECT_EQ(bytearray_to_hexstr(pair.key), "2b7e151628aed2a6abf7158809cf4f3c");
    EXPECT_EQ(bytearray_to_hexstr(pair.iv), "101112131415161718191a1b00000000");
}

TEST_F(KeyPairs, KeyFileOf32BytesGivesKeyAndIv) {
    Bytes plain(32);
    for (std::size_t i = 0; i < 32; ++i) {
        // The bytes run from A0 to BF, so the key must be A0 to AF and the IV B0 to BF, and
        // swapped halves would be noticed.
        plain[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    auto pair = get_aes_encrypted_key(write_key_file(plain));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->key, Bytes(plain.begin(), plain.begin() + 16));
    EXPECT_EQ(pair->iv, Bytes(plain.begin() + 16, plain.end()));
}

TEST_F(KeyPairs, OtherKeyFilesGiveNothing) {
    // Both sizes are whole blocks that decrypt without trouble, so it is the rule of exactly 32
    // bytes that turns them down.
    EXPECT_FALSE(get_aes_encrypted_key(write_key_file(Bytes(48, 1))));
    EXPECT_FALSE(get_aes_encrypted_key(write_key_file(Bytes(16, 1))));
    auto truncated = _dir.path() / "short.bin";
    // 31 bytes are one short of the accepted size and no whole number of blocks. The result must
    // be empty, not an exception from the cipher.
    core_test::write_file(truncated, std::string(31, 'x'));
    EXPECT_FALSE(get_aes_encrypted_key(truncated.string()));
    EXPECT_FALSE(get_aes_encrypted_key((_dir.path() / "missing.bin").string()));
}

TEST_F(KeyPairs, KeyFileWithoutConfiguredPairGivesNothing) {
    std::string cfg = write_key_file(Bytes(32, 1));
    // The file is replaced after cfg.bin was encrypted, so the keyfile_ entries are gone at lookup
    // time. That gives an empty result here, whereas get_security_key throws when its pair is
    // incomplete.
    core_test::write_file(_keys, "efuse_key = \"2b7e151628aed2a6abf7158809cf4f3c\"\n");
    EXPECT_FALSE(get_aes_encrypted_key(cfg));
}

TEST_F(KeyPairs, MissingEfusePairNamesTheEntryNotTheValues) {
    core_test::write_file(_keys, "efuse_key = \"2b7e151628aed2a6abf7158809cf4f3c\"\n");
    try {
        get_security_key();
        FAIL();
    } catch (const KorvError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("efuse_iv"), std::string::npos) << what;
        EXPECT_NE(what.find(_keys.string()), std::string::npos) << what;
        // The efuse_key entry is present and valid, and its first digits are enough to tell
        // whether the message gives away the value.
        EXPECT_EQ(what.find("2b7e1516"), std::string::npos) << what;
    }
}
