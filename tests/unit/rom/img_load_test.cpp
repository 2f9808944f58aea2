// RAM image load: the choice of file, the command sequence, segment chunks and the start frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "rom/korv_img_loader.h"
#include "scripted_boot_rom.h"
#include "support/fake_serial_port.h"

namespace fs = std::filesystem;

namespace {

// The defaulted comparison lets whole vectors of progress steps be compared in one EXPECT_EQ.
struct Progress {
    std::uint64_t current;
    std::uint64_t total;
    bool operator==(const Progress&) const = default;
};

class ImgLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // files; TearDown removes the folder with all images in it.
        dir =
            fs::temp_directory_path() / ("loom_rom_test_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Loads one image through a fresh loader. Device, chip type, path and progress are overwritten
    // here, so a caller's params matter only for other fields such as the keys.
    ImgLoadResult load(const std::string& chip_type, const fs::path& image,
                       ImgLoaderParams params = {}) {
        params.device = "/dev/ttyUSB0";
        params.chip_type = chip_type;
        params.img_path = image.string();
        // The callback writes into the fixture through "this"; the loader that holds it is local
        // to this call and is gone before the fixture.
        params.progress = [this](std::uint64_t c, std::uint64_t t, const std::string& tag) {
            EXPECT_EQ(tag, "img_load_main_process");
            progress.push_back({c, t});
        };
        KorvImgLoader loader(std::move(params), port, clock);
        return loader.img_load_process(115200, 115200, {.boot_load = true});
    }
    // Frames with the given command id.
    std::vector<Bytes> frames_with(std::uint8_t id) const {
        std::vector<Bytes> out;
        for (const Bytes& f : rom.frames()) {
            if (f[0] == id) {
                out.push_back(f);
            }
        }
        return out;
    }
    std::vector<std::size_t> chunk_sizes() const {
        std::vector<std::size_t> sizes;
        for (const Bytes& f : frames_with(0x18)) {
            // Bytes 2 and 3 hold the payload length with the low byte first: F0 0F is 0x0FF0, or
            // 4080.
            sizes.push_back(f[2] | (f[3] << 8));
        }
        return sizes;
    }

    fs::path dir;
    FakeClock clock;
    FakeSerialPort port{clock};
    ScriptedBootRom rom{port};
    std::vector<Progress> progress;
};

TEST_F(ImgLoadTest, RunningFlashLoaderEndsBeforeAnyFileIsOpened) {
    // This version word stands for a flash loader that is already running, so there is nothing to
    // load into RAM.
    rom.bootinfo = ScriptedBootRom::make_bootinfo("ffffffff");
    const ImgLoadResult r = load("kr310", dir / "missing.bin");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.result, "error_shakehand");
    // The boot info is handed back despite the failure, so the caller can see what answered.
    ASSERT_TRUE(r.bootinfo.has_value());
    EXPECT_TRUE(r.bootinfo->starts_with("ffffffff"));
    EXPECT_EQ(rom.frames().size(), 1u);  // only "get_boot_info"
}

TEST_F(ImgLoadTest, PlainSegmentGoesOutInChunksWithProgress) {
    // The loader takes the segment length from the ROM's answer to the segment header, so this has
    // to match the size written to the file.
    rom.seg_lengths = {10000};
    const ImgLoadResult r =
        load("kr310", write_ram_image(dir / "loader.bin", 176, 120, {}, {10000}));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.result, "");
    // The chunk limit is 4080 bytes: 10000 - 2 * 4080 leaves 1840 for the last. Progress is
    // reported after each chunk as a running sum.
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{4080, 4080, 1840}));
    EXPECT_EQ(progress, (std::vector<Progress>{{4080, 10000}, {8160, 10000}, {10000, 10000}}));
    std::vector<std::uint8_t> ids;
    for (const Bytes& f : rom.frames()) {
        ids.push_back(f[0]);
    }
    // The order is boot info, boot header, segment header, three data chunks, the check of the
    // image and the start.
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{0x10, 0x11, 0x17, 0x18, 0x18, 0x18, 0x19, 0x1A}));
    // Four bytes of frame head come before the 176 bytes of boot header.
    EXPECT_EQ(frames_with(0x11).front().size(), 4u + 176u);
}

TEST_F(ImgLoadTest, EncryptedSegmentIsRoundedUpToSixteen) {
    // The last two arguments are the sign and encrypt bytes: no signing, but encryption.
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01000000", 0, 1);
    rom.seg_lengths = {1000};
    // No keys given: the secure image made beforehand is sent.
    write_ram_image(dir / "loader_encrypt.bin", 176, 120, Bytes(20, 0x33), {1008});
    // loader.bin itself does not exist; the loader derives the name loader_encrypt.bin from it.
    const ImgLoadResult r = load("kr310", dir / "loader.bin");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(chunk_sizes(), std::vector<std::size_t>{1008});
    ASSERT_EQ(frames_with(0x16).size(), 1u);
    // The length byte 0x14 is 20, the size of the extra block that follows the boot header in the
    // file.
    EXPECT_EQ(frames_with(0x16).front(),
              (Bytes{0x16, 0x00, 0x14, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                     0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}));
}

// The sign type reported by the chip and the block sizes that it implies.
struct SignCase {
    int sign;
    bool sha384;
    std::size_t pk_len;
};

class SignedLayoutTest : public ImgLoadTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignedLayoutTest, SignTypeSelectsBlockSizes) {
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01a03005", GetParam().sign, 0);
    rom.seg_lengths = {32};
    // The blocks must lie in the order in which the loader reads them: 16 bytes for SHA-384 only,
    // the public key block, then the signature block. One wrong size would shift everything behind
    // it.
    Bytes blocks(GetParam().sha384 ? 16 : 0, 0x44);
    blocks.resize(blocks.size() + GetParam().pk_len, 0x55);
    const std::size_t sig_len = GetParam().sha384 ? 96 : 64;
    // The signature block starts with its length as a four-byte word, low byte first; the
    // signature and four closing bytes follow.
    blocks.insert(blocks.end(), {static_cast<std::uint8_t>(sig_len), 0, 0, 0});
    blocks.resize(blocks.size() + sig_len + 4, 0x66);
    // This chip's boot header is longer than that of the others here: 256 bytes with the segment
    // count at 132, against 176 and 120.
    write_ram_image(dir / "loader_encrypt.bin", 256, 132, blocks, {32});
    const ImgLoadResult r = load("kr530mx", dir / "loader.bin");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(frames_with(0x1B).size(), GetParam().sha384 ? 1u : 0u);
    ASSERT_EQ(frames_with(0x12).size(), 1u);
    EXPECT_EQ(frames_with(0x12).front().size(), 4 + GetParam().pk_len);
    ASSERT_EQ(frames_with(0x14).size(), 1u);
    // Frame head, length word, signature and closing bytes add up to 76 for a 64-byte signature
    // and 108 for a 96-byte one.
    EXPECT_EQ(frames_with(0x14).front().size(), 4 + 4 + sig_len + 4);
}

INSTANTIATE_TEST_SUITE_P(SignTypes, SignedLayoutTest,
                         ::testing::Values(SignCase{1, false, 68}, SignCase{2, true, 100}));

TEST_F(ImgLoadTest, Kr420StartsWithThePreRunFramesInOneWrite) {
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01002004");
    rom.seg_lengths = {16};
    ASSERT_TRUE(load("kr420", write_ram_image(dir / "loader.bin", 176, 120, {}, {16})).success);
    const Bytes last = rom.frames().back();
    // The scripted ROM records one entry per write, so 48 bytes in a single entry prove that the
    // frames were joined. The first one takes 12 of them: four of head and a payload of 8.
    ASSERT_EQ(last.size(), 48u);
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 12),
              (Bytes{0x50, 0x00, 0x08, 0x00, 0x00, 0xF1, 0x00, 0x40, 0x45, 0x48, 0x42, 0x4E}));
}

TEST_F(ImgLoadTest, ShortFileSendsTheHeaderFrameEmpty) {
    rom.fail_codes[0x11] = 0x0204;
    // Four bytes are fewer than the 176 of a boot header, so there is no full header to send and
    // the frame goes out with length 0.
    std::ofstream(dir / "short.bin") << "tiny";
    const ImgLoadResult r = load("kr310", dir / "short.bin");
    EXPECT_FALSE(r.success);
    // The ROM's code bytes 04 02 are read low byte first and come back as 0204 with the name of
    // the error.
    EXPECT_EQ(r.result, "FL0204(IMG_BOOTHEADER_CRC_ERROR)");
    EXPECT_EQ(frames_with(0x11), std::vector<Bytes>{Bytes({0x11, 0x00, 0x00, 0x00})});
}

TEST_F(ImgLoadTest, SecureChipAndNameWithoutDotFails) {
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01000000", 1, 0);
    // The secure name is made by putting "_encrypt" before the dot, so a name without one cannot
    // be turned into it. The load ends after the boot info query.
    const ImgLoadResult r = load("kr310", dir / "loader");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(rom.frames().size(), 1u);
}

TEST_F(ImgLoadTest, MissingPremadeSecureImageFails) {
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01000000", 0, 1);
    // The plain image exists, but the chip demands encryption and no keys are given. The plain
    // file must not be sent in place of the secure one.
    const ImgLoadResult r = load("kr310", write_ram_image(dir / "loader.bin", 176, 120, {}, {16}));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(rom.frames().size(), 1u);
}

TEST_F(ImgLoadTest, KeysWithoutSecureChipSendThePlainImage) {
    rom.seg_lengths = {16};
    const fs::path image = write_ram_image(dir / "loader.bin", 176, 120, {}, {16});
    // The chip's boot info decides, not the keys: they go unused and no secure image is written.
    const ImgLoadResult r = load("kr310", image,
                                 {.aes_key = "00112233445566778899aabbccddeeff",
                                  .aes_iv = "000102030405060708090a0b0c0d0e0f"});
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(fs::exists(dir / "loader_encrypt.bin"));
}

TEST_F(ImgLoadTest, SigningDemandedButOnlyAesKeysGiven) {
    // The chip demands both signing and encryption. AES keys cover only the second, so the load
    // stops before any image data goes out.
    rom.bootinfo = ScriptedBootRom::make_bootinfo("01000000", 1, 1);
    const ImgLoadResult r = load("kr310", write_ram_image(dir / "loader.bin", 176, 120, {}, {16}),
                                 {.aes_key = "00112233445566778899aabbccddeeff",
                                  .aes_iv = "000102030405060708090a0b0c0d0e0f"});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(rom.frames().size(), 1u);
}

TEST_F(ImgLoadTest, RejectedStartIsAFailureWithEmptyResult) {
    rom.seg_lengths = {16};
    // Only the final start frame is refused, after all data was accepted. Its code is not passed
    // on in the result, unlike that of a refused boot header.
    rom.fail_codes[0x1A] = 0x0102;
    const ImgLoadResult r = load("kr310", write_ram_image(dir / "loader.bin", 176, 120, {}, {16}));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.result, "");
}

}  // namespace
