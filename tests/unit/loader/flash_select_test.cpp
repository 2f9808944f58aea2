// Flash identification: sizes from JEDEC IDs, parameter file lookup and blocks, and the boot
// header fit check.
#include "loader/korv_flash_select.h"

#include <filesystem>
#include <fstream>

#include "chipsupport/chip_support_module.h"
#include "loader/loader_util.h"
#include "loader_fixture.h"

namespace fs = std::filesystem;

// Checks how a flash ID leads to a size, a parameter file and a verdict on whether an image's boot
// header suits the flash. The size tests go through the driver that LoaderTest builds, and the
// failing one also reads the captured log and the global error code. The FlashSelectTest cases
// need no driver: each writes its own files to a temporary directory and calls a free function on
// them, and TearDown deletes the directory.
struct SizeCase {
    const char* id;
    std::int64_t size;
};

class FlashSizeTest : public LoaderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FlashSizeTest, SizeFromCapacityByte) {
    // The last ID byte is the exponent of a power of two: 0x18 is 24, and 2^24 is 0x1000000. A
    // zero byte gives size 0.
    EXPECT_EQ(driver->flash().flash_get_size(GetParam().id), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Loader, FlashSizeTest,
                         ::testing::Values(SizeCase{"c84018", 0x1000000},
                                           SizeCase{"c84016", 0x400000},
                                           SizeCase{"ef4013", 0x80000}, SizeCase{"c84000", 0}));

TEST_F(LoaderTest, CapacityBelowHalfAMebibyteFailsTheIdentification) {
    // 0x12 would mean 2^18, or 256 KiB. The failure is a negative result, which keeps it distinct
    // from the 0 that c84000 gives.
    EXPECT_LT(driver->flash().flash_get_size("c84012"), 0);
    EXPECT_EQ(korv_utils::error_code_num(), "0043");
    EXPECT_TRUE(logged("Error: The flash capacity id 0x12 gives no valid flash size"));
}

class FlashSelectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("loader_select_" + std::to_string(::getpid()));
        fs::create_directories(dir / "sub");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    fs::path dir;
};

TEST_F(FlashSelectTest, LastOfSeveralMatchesWins) {
    write(dir / "a_c84018.conf", "[FLASH_CFG]\n");
    write(dir / "sub" / "b_c84018.conf", "[FLASH_CFG]\n");
    write(dir / "c_C84018.conf", "[FLASH_CFG]\n");
    std::string name = korv_flash_select::get_suitable_file_name(dir, "c84018");
    // Either name passes because a directory walk has no specified order. The file with the
    // upper-case ID must not be returned.
    EXPECT_TRUE(name == "a_c84018.conf" || name == "b_c84018.conf");
    EXPECT_EQ(korv_flash_select::get_suitable_file_name(dir, "ef4018"), "");
}

TEST_F(FlashSelectTest, BlockSpansTheFieldsTheFileSets) {
    write(dir / "p_c84016.conf",
          "[FLASH_CFG]\nio_mode = 4\nmfg_id = 0xc8\nqe_data = 0\nbogus = 1\n");
    const auto& table = chipsupport::get_chip_module("kr310").bootheader_cfg_keys.fields;
    auto b = korv_flash_select::update_flash_para_from_cfg(table, dir / "p_c84016.conf");
    // Offset 12 and length 84 cover image bytes 12 to 95. Block positions count from the offset,
    // so mfg_id at block[13] is image byte 25.
    EXPECT_EQ(b.offset, 12);
    EXPECT_EQ(b.length, 84);
    EXPECT_EQ(b.block[0], 4);
    EXPECT_EQ(b.block[13], 0xC8);
}

TEST_F(FlashSelectTest, ImageWithoutBootHeaderFitsAnyFlash) {
    loader::write_file(dir / "fw.bin", Bytes(256, 0x11));
    EXPECT_TRUE(korv_flash_select::check_flash_bootheader_config("kr310", "c84016",
                                                                 (dir / "fw.bin").string(), ""));
}

TEST_F(FlashSelectTest, ImageWithForeignFlashBlockDoesNotFit) {
    Bytes img(256, 0);
    const char* sig = "KVNP\0\0\0\0FCFG";
    // The count is explicit because the literal holds zero bytes, at which a string copy would
    // stop after KVNP.
    std::copy(sig, sig + 12, img.begin());
    img[25] = 0xEF;  // a flash block of another maker
    loader::write_file(dir / "fw.bin", img);
    EXPECT_FALSE(korv_flash_select::check_flash_bootheader_config("kr310", "c84016",
                                                                  (dir / "fw.bin").string(), ""));
    img[25] = 0xFF;  // marked "not to be checked"
    loader::write_file(dir / "fw.bin", img);
    EXPECT_TRUE(korv_flash_select::check_flash_bootheader_config("kr310", "c84016",
                                                                 (dir / "fw.bin").string(), ""));
}
