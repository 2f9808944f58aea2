// Faults injected in korvsim drive the retry rule, the erase time-out, digest checks and
// time-outs of the driver.
#include "core/korv_utils.h"
#include "korvsim_run.h"
#include "loader/loader_util.h"

TEST_F(KorvsimRun, loader_e2e_command_refused_twice_is_sent_three_times) {
    std::string frames = app.path("frames.jsonl").string();
    start_sim({"--fault", "refuse:flash_write:2:0006", "--log", frames});
    set_cfg("LOAD_CFG", "checksum_err_retry", "2");
    Bytes fw = firmware_like(1000, 21);
    add_file("0x0", file("app.bin", fw));
    RunResult r = run({"--write", "--flash"});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(flash(0, fw.size()), fw);
    sim.reset();  // flushes the frame log
    EXPECT_EQ(loomtest::LoomHarness::frame_count(frames, "flash_write"), 3);
}

TEST_F(KorvsimRun, loader_e2e_command_refused_beyond_the_retries_fails_0036) {
    start_sim({"--fault", "refuse:flash_write:3:0006"});
    set_cfg("LOAD_CFG", "checksum_err_retry", "2");
    add_file("0x0", file("app.bin", firmware_like(1000, 22)));
    EXPECT_FALSE(run({"--write", "--flash"}).result);
    EXPECT_EQ(count("Retry"), 2);
    EXPECT_EQ(korv_utils::error_code_num(), "0036");
}

TEST_F(KorvsimRun, loader_e2e_erase_longer_than_the_time_out_fails) {
    start_sim({"--erase-ms-per-sector", "1500", "--pending-interval-ms", "100"}, "kr530");
    set_cfg("LOAD_CFG", "erase_time_out", "500");
    set_cfg("LOAD_CFG", "checksum_err_retry", "1");
    EXPECT_FALSE(run({"--erase", "--flash", "--start=0x0", "--end=0xfff"}).result);
    EXPECT_TRUE(logged("Erase timeout"));
    EXPECT_TRUE(logged("Erase failed"));
    EXPECT_EQ(korv_utils::error_code_num(), "0034");
}

TEST_F(KorvsimRun, loader_e2e_corrupted_digest_fails_003E) {
    start_sim({"--fault", "digest:flash_xip_readSha"});
    add_file("0x0", file("app.bin", firmware_like(9000, 23)));
    RunResult r = run({"--write", "--flash"});
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(logged("Verify failed"));
    EXPECT_EQ(korv_utils::error_code_num(), "003E");
    EXPECT_FALSE(logged("Flash writing succeeded"));
}

TEST_F(KorvsimRun, loader_e2e_silent_chip_times_out_and_fails) {
    start_sim({"--fault", "silent:flash_read_jid"});
    add_file("0x0", file("app.bin", firmware_like(1000, 24)));
    EXPECT_FALSE(run({"--write", "--flash"}).result);
    EXPECT_EQ(korv_utils::error_code_num(), "0030");
}

// One read answer comes 2.5 s late (the time-out is 2 s) on a line paced at its rate: that chunk is
// sent again and answered, and the late answer, which would put every later chunk one answer
// behind, is dropped before the next retry. The read succeeds with the chip's data.
TEST_F(KorvsimRun, loader_e2e_late_read_answer_costs_a_retry_not_the_read) {
    const Bytes content = firmware_like(0x20000, 25);
    start_sim({"--flash-file", file("flash.bin", content), "--baud-limit", "--fault",
               "slow:flash_read:2500"});
    const std::string out = app.path("read.bin").string();
    ASSERT_TRUE(run({"--read", "--flash", "--start=0x0", "--end=0x1ffff", "--file=" + out}).result);
    EXPECT_EQ(loader::read_file(out), content);
    EXPECT_EQ(count("Retry"), 2) << "the late chunk once, the whole read once";
}

// A loader still decompressing answers the write check with POLLING (fffe) until it is done.
// With decompress_write set the check gets 10 retries beyond checksum_err_retry, also for a
// file small enough to go uncompressed; without it only checksum_err_retry.
struct WriteCheckCase {
    const char* name;
    bool decompress_write;
    std::size_t file_size;
    int refusals;
    bool ok;
};

class WriteCheckRetries : public KorvsimRun, public testing::WithParamInterface<WriteCheckCase> {};

TEST_P(WriteCheckRetries, loader_e2e_write_check_is_retried_while_the_chip_is_busy) {
    const WriteCheckCase& c = GetParam();
    start_sim({"--fault", "refuse:flash_write_check:" + std::to_string(c.refusals) + ":fffe"});
    set_cfg("LOAD_CFG", "checksum_err_retry", "2");
    set_cfg("FLASH_CFG", "decompress_write", c.decompress_write ? "true" : "false");
    Bytes fw = firmware_like(c.file_size, 25);
    add_file("0x0", file("app.bin", fw));
    RunResult r = run({"--write", "--flash"});
    EXPECT_EQ(logged_prefix("Decompress flash load "), c.decompress_write && c.file_size > 4096);
    EXPECT_EQ(count("Retry"), c.refusals - (c.ok ? 0 : 1));
    if (c.ok) {
        ASSERT_TRUE(r.result);
        EXPECT_EQ(flash(0, fw.size()), fw);
    } else {
        EXPECT_FALSE(r.result);
        EXPECT_TRUE(logged("Flash write check failed"));
        EXPECT_EQ(korv_utils::error_code_num(), "0037");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, WriteCheckRetries,
    testing::Values(WriteCheckCase{"compressed_busy_12", true, 9000, 12, true},
                    WriteCheckCase{"compressed_busy_13", true, 9000, 13, false},
                    WriteCheckCase{"sent_uncompressed_busy_12", true, 4000, 12, true},
                    WriteCheckCase{"sent_uncompressed_busy_13", true, 4000, 13, false},
                    WriteCheckCase{"no_decompress_write_busy_2", false, 9000, 2, true},
                    WriteCheckCase{"no_decompress_write_busy_3", false, 9000, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });
