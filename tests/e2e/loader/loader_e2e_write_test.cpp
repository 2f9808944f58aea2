// Writes through the driver against korvsim: one and several files, plain and compressed,
// skip ranges, erase modes, and the whole-flash image.
#include <filesystem>

#include "core/korv_utils.h"
#include "korvsim_run.h"
#include "loader/loader_util.h"
#include "loader/xz_prefetch.h"

namespace fs = std::filesystem;

// Writes files through the driver, compares the simulated flash with their bytes, and uses the log
// and progress tags to tell which path the write took. Files of more than 4096 bytes go out
// compressed, so the sizes are chosen on both sides of that limit. KorvsimJunkFlash begins with a
// flash that is not blank, which makes the erase modes distinguishable. Settings go into `config`
// or the chip's template before run, and the driver can still be queried afterwards.
TEST_F(KorvsimRun, loader_e2e_write_one_compressed_file) {
    start_sim();
    Bytes fw = firmware_like(50000, 1);
    add_file("0x10000", file("app.bin", fw));
    RunResult r = run({"--write", "--flash"});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(flash(0x10000, fw.size()), fw);
    EXPECT_TRUE(logged_prefix("Decompress flash load "));
    EXPECT_TRUE(logged("Verification succeeded"));
    EXPECT_NE(std::find(tags.begin(), tags.end(), "APP_WR"), tags.end());
}

TEST_F(KorvsimRun, loader_e2e_several_files_match_the_whole_flash_image) {
    start_sim();
    Bytes small = firmware_like(3000, 2);  // below the compression threshold
    Bytes big = firmware_like(20000, 3);   // compressed
    Bytes edge = firmware_like(4097, 4);   // just above it
    // The files are added out of address order, so the result must not depend on the order of the
    // list.
    add_file("0x8000", file("edge.bin", edge));
    add_file("0x0", file("small.bin", small));
    add_file("0x2000", file("big.bin", big));
    RunResult r = run({"--write", "--flash"});
    ASSERT_TRUE(r.result);
    Bytes image = loader::read_file(app.path("chips/kr310/img_create/whole_flash_data.bin"));
    // The image reaches from address 0 to the end of the highest file: 0x8000 + 4097 = 36865
    // bytes. Comparing it with the flash therefore covers the gaps between the files too.
    ASSERT_EQ(image.size(), 0x8000u + edge.size());
    EXPECT_EQ(flash(0, image.size()), image);
    EXPECT_EQ(count("Verification succeeded"), 3);
    // Each compressed file went out as exactly the stream xz produces for it.
    for (const Bytes* f : {&big, &edge}) {
        // The logged number is the compressed size, so a change in compression settings on one
        // side shows up as a missing line.
        EXPECT_TRUE(
            logged("Decompress flash load " + std::to_string(loader::xz_compress(*f).size())));
    }
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "program"), 3);
}

TEST_F(KorvsimRun, loader_e2e_skip_range_leaves_flash_untouched) {
    start_sim();
    // The text is a start address and a length. The 0x3000 byte file is thus written as two
    // pieces, 0x0-0xfff and 0x2000-0x2fff.
    config.param.skip_mode = "0x1000, 0x1000;";
    Bytes fw = firmware_like(0x3000, 5);
    add_file("0x0", file("app.bin", fw));
    ASSERT_TRUE(run({"--write", "--flash"}).result);
    EXPECT_EQ(flash(0, 0x1000), Bytes(fw.begin(), fw.begin() + 0x1000));
    // The simulator's flash starts blank here, so 0xFF means that nothing was programmed in the
    // gap.
    EXPECT_EQ(flash(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(flash(0x2000, 0x1000), Bytes(fw.begin() + 0x2000, fw.end()));
    EXPECT_TRUE(logged("skip flash file, skip addr 0x00001000, skip len 0x00001000"));
}

class KorvsimJunkFlash : public KorvsimRun {
  protected:
    // A 4 MiB flash that is not erased: programming only clears bits, so a write without erase
    // would not read back as the file.
    void start_junk() {
        // Kept as a member so that a test can check which bytes outside the file survived.
        junk = firmware_like(4 * 1024 * 1024, 9);
        std::string path = file("flash.bin", junk);
        start_sim({"--flash-file", path});
    }
    Bytes junk;
};

TEST_F(KorvsimJunkFlash, loader_e2e_erase_mode_2_erases_the_chip_first) {
    start_junk();
    config.param.erase = "2";
    Bytes fw = firmware_like(10000, 6);
    add_file("0x1000", file("app.bin", fw));
    ASSERT_TRUE(run({"--write", "--flash"}).result);
    EXPECT_TRUE(logged("Erase all flash chip"));
    EXPECT_EQ(flash(0x1000, fw.size()), fw);
    // This sector is far beyond the file, which ends at 0x370f; finding it blank shows that the
    // erase covered more than the file's range.
    EXPECT_EQ(flash(0x100000, 0x1000), Bytes(0x1000, 0xFF));
}

TEST_F(KorvsimJunkFlash, loader_e2e_erase_mode_1_erases_only_the_file_range) {
    start_junk();
    Bytes fw = firmware_like(10000, 7);
    // No erase mode is set, so this test relies on the configuration's default being mode 1.
    add_file("0x1000", file("app.bin", fw));
    ASSERT_TRUE(run({"--write", "--flash"}).result);
    // The end is inclusive: 0x1000 + 10000 - 1 = 0x370f.
    EXPECT_TRUE(logged("Erase flash from 0x1000 to 0x370f"));
    EXPECT_EQ(flash(0x1000, fw.size()), fw);
    // The sector just below the file must keep its junk.
    EXPECT_EQ(flash(0, 0x1000), Bytes(junk.begin(), junk.begin() + 0x1000));
}

TEST_F(KorvsimJunkFlash, loader_e2e_erase_mode_0_writes_without_erasing) {
    start_junk();
    config.param.erase = "0";
    Bytes fw(8192, 0xFF);  // all ones: programming changes nothing, so no erase is visible
    add_file("0x0", file("ones.bin", fw));
    RunResult r = run({"--write", "--flash"});
    EXPECT_FALSE(logged_prefix("Erase flash from"));
    EXPECT_FALSE(logged("Erase all flash chip"));
    // Without an erase the junk stays and the digest check must catch it.
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(logged("Verify failed"));
}

TEST_F(KorvsimRun, loader_e2e_file_beyond_the_flash_fails_0045) {
    start_sim();
    std::string f = file("tail.bin", firmware_like(0x2000, 8));
    // 0x3FF000 + 0x2000 = 0x401000, which is 0x1000 bytes past the end of the flash.
    add_file("0x3FF000", f);
    RunResult r = run({"--write", "--flash"});
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(
        logged("Error: Write " + f + " to 0x003FF000, but it exceeds flash size 0x00400000"));
    EXPECT_EQ(korv_utils::error_code_num(), "0045");
}

TEST_F(KorvsimRun, loader_e2e_file_across_the_end_of_flash1_is_split_to_flash2) {
    std::string flash2 = app.path("flash2.bin").string();
    // The last byte of the JEDEC ID gives the capacity as a power of two: 0x16 is 22, and 2^22
    // bytes are the 0x00400000 expected in the log.
    start_sim({"--flash2-file", flash2, "--flash2-jedec-id", "ef4016"}, "kr530");
    set_cfg("FLASH2_CFG", "flash2_en", "true");
    Bytes fw = firmware_like(0x3000, 31);
    // Flash 1 ends at 0x400000, so it takes the first 0x1000 bytes and the other 0x2000 go to the
    // start of flash 2.
    add_file("0x3FF000", file("cross.bin", fw));
    RunResult r = run({"--write", "--flash"});
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(logged("Get flash2 size: 0x00400000"));
    EXPECT_EQ(flash(0x3FF000, 0x1000), Bytes(fw.begin(), fw.begin() + 0x1000));
    // Flash 2 is backed by a file of its own, in which the second part begins at offset 0.
    Bytes second = loader::read_file(flash2);
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 0x2000), Bytes(fw.begin() + 0x1000, fw.end()));
    EXPECT_FALSE(driver->flash().flash2_selected());  // bank 0 again after the write
}

TEST_F(KorvsimRun, loader_e2e_second_flash_is_identified_in_step_4) {
    std::string flash2 = app.path("flash2.bin").string();
    start_sim({"--flash2-file", flash2, "--flash2-jedec-id", "ef4017"}, "kr530");
    set_cfg("FLASH2_CFG", "flash2_en", "true");
    // A read with no range or output file is enough to get the driver through the identification.
    ASSERT_TRUE(run({"--read", "--flash"}).result);
    EXPECT_EQ(driver->flash2().read_id, "ef4017");
    // ID byte 0x17 is 23, and 2^23 bytes are 0x800000, twice the size in the split test.
    EXPECT_EQ(driver->flash().flash2_size(), 0x800000);
    EXPECT_FALSE(driver->flash().flash2_selected());
    // Flash 2 always runs in quad I/O: its parameter block starts with that mode.
    EXPECT_EQ(loader::read_file(app.path("chips/kr530/efuse_bootheader/flash2_para.bin")).at(0),
              0x11);
}

TEST_F(KorvsimRun, loader_e2e_full_read_back_verification) {
    start_sim();
    // Adds further checks to the digest check that a default write makes, so one file reports
    // success three times instead of once.
    set_cfg("LOAD_CFG", "verify", "1");
    Bytes fw = firmware_like(12000, 41);
    add_file("0x4000", file("app.bin", fw));
    ASSERT_TRUE(run({"--write", "--flash"}).result);
    EXPECT_TRUE(logged("Sbus mode Verify"));
    EXPECT_EQ(count("Verification succeeded"), 3);  // XIP digest, read-back, bus digest
}
