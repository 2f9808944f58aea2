// Read, erase and status register operations through the driver against korvsim.
#include "core/korv_utils.h"
#include "korvsim_run.h"
#include "loader/loader_util.h"

// Fills a 4 MiB flash with known bytes, so that a read can be compared with a slice of `content`
// and an erase shows as 0xFF next to neighbours that kept their data. The tests without this
// fixture start on the simulator's own flash and check a refused range and direct register access
// through the driver that run leaves open.
class KorvsimFilledFlash : public KorvsimRun {
  protected:
    void start_filled() {
        content = firmware_like(4 * 1024 * 1024, 11);
        start_sim({"--flash-file", file("flash.bin", content)});
    }
    Bytes content;
};

TEST_F(KorvsimFilledFlash, loader_e2e_read_range_to_file) {
    start_filled();
    std::string out = app.path("read.bin").string();
    ASSERT_TRUE(
        run({"--read", "--flash", "--start=0x1f00", "--end=0x4fff", "--file=" + out}).result);
    // --end names the last byte, so the slice ends one past it: 0x5000 - 0x1f00 = 0x3100 bytes,
    // from a start inside a sector.
    EXPECT_EQ(loader::read_file(out), Bytes(content.begin() + 0x1f00, content.begin() + 0x5000));
}

TEST_F(KorvsimFilledFlash, loader_e2e_erase_range) {
    start_filled();
    ASSERT_TRUE(run({"--erase", "--flash", "--start=0x1000", "--end=0x1fff"}).result);
    EXPECT_TRUE(logged("Flash erasion succeeded"));
    EXPECT_EQ(flash(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(flash(0, 0x1000), Bytes(content.begin(), content.begin() + 0x1000));
    EXPECT_EQ(flash(0x2000, 0x10), Bytes(content.begin() + 0x2000, content.begin() + 0x2010));
}

TEST_F(KorvsimFilledFlash, loader_e2e_erase_whole_chip) {
    start_filled();
    ASSERT_TRUE(run({"--erase", "--flash", "--end=0"}).result);
    EXPECT_TRUE(logged("Start to erase all flash"));
    EXPECT_EQ(flash(0, content.size()), Bytes(content.size(), 0xFF));
}

TEST_F(KorvsimRun, loader_e2e_erase_end_at_flash_size_is_refused) {
    start_sim();
    // As the end is inclusive, 0x3fffff is the last address accepted on this flash.
    EXPECT_FALSE(run({"--erase", "--flash", "--start=0x0", "--end=0x400000"}).result);
    EXPECT_TRUE(logged("Error: The erase end addr 0x00400000 exceeds flash size 0x00400000"));
}

TEST_F(KorvsimRun, loader_e2e_status_register_write_then_read) {
    start_sim();
    // Performs no flash operation but leaves a connected driver for the calls below.
    RunResult r = run({"--none", "--flash"});
    ASSERT_TRUE(r.result);
    auto [wok, text] = driver->flash().flash_write_status_reg_process("31", 1, "02");
    ASSERT_TRUE(wok) << text;
    auto [rok, data] = driver->flash().flash_read_status_reg_process("35", 1);
    ASSERT_TRUE(rok);
    EXPECT_EQ(data, Bytes{0x02});
    auto [iok, id] = driver->flash().flash_read_jedec_id_process();
    ASSERT_TRUE(iok);
    EXPECT_EQ(korv_utils::bytearray_to_hexstr(Bytes(id.begin(), id.begin() + 3)), "c84016");
}
