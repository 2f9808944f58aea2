// The boot ROM client against korvsim over a pseudo-terminal: handshake, boot information of
// every chip, plain and signed+encrypted loader loads, and a running flash loader.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "core/clock.h"
#include "link/posix_serial_port.h"
#include "rom/korv_img_loader.h"
#include "support/korvsim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSpeed = 2000000;

// The placeholder flash loader the build makes for the chip type.
fs::path placeholder_loader(const std::string& chip) {
    // Part of the file name depends on the chip: kr310 gives
    // `kr310/eflash_loader/eflash_loader_40m.bin`. `at` throws for a chip not listed, so a chip
    // added to a load suite below needs an entry here too.
    static const std::map<std::string, std::string> xtal{{"kr310", "40m"},    {"kr420", "32m"},
                                                         {"kr420e", "32m"},   {"kr530", "auto"},
                                                         {"kr530mx", "auto"}, {"kr532rt", "auto"}};
    return fs::path(LOOM_BUILD_DIR) / "bin" / "chips" / chip / "eflash_loader" /
           ("eflash_loader_" + xtal.at(chip) + ".bin");
}

// A fresh directory for files a test hands to korvsim before it starts.
class TempDir {
  public:
    // The random suffix keeps tests that run at the same time out of each other's files.
    TempDir()
        : _path(fs::temp_directory_path() /
                ("loom_rom_e2e_" + std::to_string(std::random_device{}()))) {
        fs::create_directories(_path);
    }
    // Declare a TempDir before the RomE2e that uses its files: locals are destroyed in reverse
    // order, so the directory then outlives the simulator object.
    ~TempDir() { fs::remove_all(_path); }
    const fs::path& path() const { return _path; }

  private:
    fs::path _path;
};

// Writes a new P-256 private key as PEM.
void write_ec_key(const fs::path& path) {
    // The assertions below return from this helper alone, not from the calling test, which goes on
    // without a key file.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    // The stream is closed when the helper returns, which flushes the PEM text, so the file is
    // complete by the time a caller passes its path on.
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "w"), std::fclose);
    ASSERT_TRUE(out);
    // The null cipher writes the key unencrypted, so it can be loaded without a passphrase.
    ASSERT_EQ(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

// Couples one simulator to one loader client. Member order matters: `sim` has to be running before
// its port can be asked for, and `loader`, which is built on `port`, comes last so that it is
// destroyed first.
class RomE2e {
  public:
    explicit RomE2e(const std::vector<std::string>& args, ImgLoaderParams params = {}) : sim(args) {
        // The port path is known once the simulator is up, so `device` is filled in here and a
        // value set by a test would be overwritten.
        params.device = sim.port();
        loader = std::make_unique<KorvImgLoader>(std::move(params), port, SystemClock::instance());
    }
    KorvsimProcess sim;
    PosixSerialPort port;
    std::unique_ptr<KorvImgLoader> loader;
};

TEST(rom_e2e_handshake, SimulatedBootRomAnswersTheSync) {
    RomE2e e2e({"--chip", "kr310"});
    EXPECT_EQ(e2e.loader->img_load_handshake(kSpeed, kSpeed, {}), "OK");
}

TEST(rom_e2e_handshake, PasswordUnlocksAProtectedBootRom) {
    TempDir files;
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // the simulator starts.
    std::ofstream(files.path() / "pwd.hex") << "0011223344556677";
    const std::vector<std::string> args{"--chip", "kr530", "--password-file",
                                        (files.path() / "pwd.hex").string()};
    // Both halves start a simulator with the same arguments and differ in `pwd` alone. The failing
    // half shows that the protection is active; without it the passing half would prove nothing.
    RomE2e without(args);
    EXPECT_FALSE(without.loader->img_get_bootinfo(kSpeed, kSpeed, {}, kSpeed).first);
    RomE2e with(args, {.pwd = "0011223344556677"});
    EXPECT_TRUE(with.loader->img_get_bootinfo(kSpeed, kSpeed, {}, kSpeed).first);
}

struct ChipCase {
    const char* chip;
    const char* revision;
    const char* detected_type;  // empty: the chip has no boot ROM signature
};

class rom_e2e_boot_info : public ::testing::TestWithParam<ChipCase> {};

// The chip type handed to the client and the one it detects are compared separately: kr420e is
// passed in as `chip_type`, yet `chip_type()` must come back empty after the boot information is
// read.
TEST_P(rom_e2e_boot_info, ChipTypeAndRevisionAreRecognised) {
    const ChipCase& c = GetParam();
    RomE2e e2e({"--chip", c.chip, "--revision", c.revision}, {.chip_type = c.chip});
    const auto [ok, info] =
        e2e.loader->img_get_bootinfo(kSpeed, kSpeed, {.boot_load = true}, kSpeed);
    ASSERT_TRUE(ok);
    // The information is hex text, two digits a byte, so 48 characters cover 24 bytes.
    EXPECT_GE(info.size(), 48u);
    EXPECT_EQ(e2e.loader->chip_type(), c.detected_type);
    // A revision is expected just where the type was recognised, so kr420e skips this check.
    if (*c.detected_type != '\0') {
        EXPECT_EQ(e2e.loader->chip_version(), c.revision);
    }
}

// The revision is part of the test name because chips such as kr530 appear twice and duplicate
// names are rejected.
INSTANTIATE_TEST_SUITE_P(
    Chips, rom_e2e_boot_info,
    ::testing::Values(ChipCase{"kr310", "a0", "kr310"}, ChipCase{"kr420", "a0", "kr420"},
                      ChipCase{"kr420e", "a0", ""}, ChipCase{"kr530", "a0", "kr530"},
                      ChipCase{"kr530", "a1", "kr530"}, ChipCase{"kr530mx", "a0", "kr530mx"},
                      ChipCase{"kr530mx", "a1", "kr530mx"}, ChipCase{"kr532rt", "a0", "kr532rt"},
                      ChipCase{"kr532rt", "a1", "kr532rt"}),
    [](const auto& info) { return std::string(info.param.chip) + "_" + info.param.revision; });

class rom_e2e_ram_load : public ::testing::TestWithParam<std::string> {};

// Loads twice through the same client and simulator. The second attempt is meant to fail: its
// outcome is the evidence that the loader from the first attempt is what now answers.
TEST_P(rom_e2e_ram_load, PlainLoaderRunsAndThenAnswersInsteadOfTheBootRom) {
    const std::string chip = GetParam();
    RomE2e e2e({"--chip", chip},
               {.chip_type = chip, .img_path = placeholder_loader(chip).string()});
    const ImgLoadResult first = e2e.loader->img_load_process(kSpeed, kSpeed, {.boot_load = true});
    ASSERT_TRUE(first.success) << first.result;
    // The flash loader now runs and hand-shakes like the boot ROM, but reports itself.
    const ImgLoadResult second = e2e.loader->img_load_process(kSpeed, kSpeed, {.boot_load = true});
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.result, "error_shakehand");
    // Fatal because the next line dereferences the optional, which is undefined when it is empty.
    ASSERT_TRUE(second.bootinfo.has_value());
    EXPECT_TRUE(second.bootinfo->starts_with("ffffffff"));
}

INSTANTIATE_TEST_SUITE_P(Chips, rom_e2e_ram_load,
                         ::testing::Values("kr310", "kr420", "kr420e", "kr530", "kr530mx",
                                           "kr532rt"));

class rom_e2e_secure_load : public ::testing::TestWithParam<std::string> {};

// Proves acceptance and refusal with one image. The first run signs and encrypts the loader and
// leaves the result beside it; the second reuses that file with one bit changed, so the damage is
// the difference the chip sees.
TEST_P(rom_e2e_secure_load, SignedEncryptedLoaderIsAcceptedAndAFlippedByteRefused) {
    const std::string chip = GetParam();
    TempDir keys;
    write_ec_key(keys.path() / "image_key.pem");
    // Must equal the `aes_key` given to the client below, since the simulator reads its key from
    // this file.
    std::ofstream(keys.path() / "aes.hex") << "2b3f4c92420bce57e3989dce43c2c7c5";
    const fs::path loader = keys.path() / "loader.bin";
    // Works on a copy because the secure file is written next to the image, which would otherwise
    // put it in the build tree.
    fs::copy_file(placeholder_loader(chip), loader);
    const std::vector<std::string> args{
        "--chip",         chip, "--sign-type",    "1",
        "--encrypt-type", "1",  "--aes-key-file", (keys.path() / "aes.hex").string()};
    {
        RomE2e e2e(args, {.chip_type = chip,
                          .img_path = loader.string(),
                          .aes_key = "2b3f4c92420bce57e3989dce43c2c7c5",
                          .aes_iv = "000102030405060708090a0b0c0d0e0f",
                          .private_key_file = (keys.path() / "image_key.pem").string()});
        const ImgLoadResult r = e2e.loader->img_load_process(kSpeed, kSpeed, {.boot_load = true});
        ASSERT_TRUE(r.success) << r.result;
    }
    // Without keys the chip gets the secure file made above; one flipped body byte must fail.
    const fs::path secure = keys.path() / "loader_encrypt.bin";
    // Opening a stream for both reading and writing does not create a missing file, so the edit
    // below relies on this check.
    ASSERT_TRUE(fs::exists(secure));
    {
        // The inner scope closes the stream, which puts the changed byte on disk before the second
        // run reads the file.
        std::fstream f(secure, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-1, std::ios::end);
        const char last = static_cast<char>(f.get());
        // Reading the byte moved the shared position to the end, so without seeking back the put
        // would append a byte instead of replacing the last one.
        f.seekp(-1, std::ios::end);
        // XOR with 1 changes whatever value is there, for example 0x00 to 0x01 and 0xFF to 0xFE,
        // so the file is sure to differ.
        f.put(static_cast<char>(last ^ 0x01));
    }
    RomE2e e2e(args, {.chip_type = chip, .img_path = loader.string()});
    const ImgLoadResult r = e2e.loader->img_load_process(kSpeed, kSpeed, {.boot_load = true});
    EXPECT_FALSE(r.success);
    // Naming the exact error ties the refusal to the image hash, so a failed handshake or a
    // missing file cannot pass for it.
    EXPECT_EQ(r.result, "FL0217(IMG_HASH_ERROR)");
}

INSTANTIATE_TEST_SUITE_P(Families, rom_e2e_secure_load,
                         ::testing::Values("kr310", "kr420e", "kr532rt"));

}  // namespace
