// Writes through the driver against korvsim: one and several files, plain and compressed,
// skip ranges, erase modes, and the whole-flash image.
#include <filesystem>

#include "korvsim_run.h"
#include "loader/loader_util.h"

namespace fs = std::filesystem;

TEST_F(KorvsimRun, loader_e2e_write_one_compressed_file) {
    start_sim();
    Bytes fw = firmware_like(50000, 1);
    add_file("0x10000", file("app.bin", fw));
    RunResult r = run({"--write", "--flash"});
    ASSERT_TRUE(r.result) << r.content;
    EXPECT_EQ(flash(0x10000, fw.size()), fw);
    EXPECT_TRUE(logged_prefix("Decompress flash load "));
    EXPECT_TRUE(logged("Verification succeeded"));
    EXPECT_NE(std::find(tags.begin(), tags.end(), "APP_WR"), tags.end());
}
