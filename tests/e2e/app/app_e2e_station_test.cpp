// Runs that share a host: two LoomLine writes started one after the other on one korvsim port, the
// second while the first holds it. One programs the chip; the other is refused before it sends a
// byte, naming the port and the run that holds it.
#include "app/cmd/korv_eflash_loader.h"
#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

// The erase is slow so that the first run still holds the port when the second asks for it.
TEST_F(LoomTest, SecondWriteOnOnePortIsRefusedAndNeverReachesTheChip) {
    const std::string frames = app.path("frames.jsonl").string();
    start_chip({"--chip", "kr530", "--log", frames, "--erase-ms-per-sector", "300"});
    const Bytes images[] = {loomtest::pattern(0x6000, 1), loomtest::pattern(0x6000, 2)};
    std::unique_ptr<BackgroundProcess> runs[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            wait_for_device_lock("serial-" + fs::canonical(sim->port()).string(), *runs[0]);
        }
        runs[i] = start_loomline({"--port", sim->port(), "--chipname", "kr530", "--write",
                                  "--flash", "--start", "0x11000", "--file",
                                  write("app" + std::to_string(i) + ".bin", images[i])});
    }
    const loomtest::LoomLineResult results[] = {finish(*runs[0]), finish(*runs[1])};
    const int winner = 0;
    const loomtest::LoomLineResult& refused = results[1 - winner];
    ASSERT_EQ(results[winner].status, 0) << results[winner].log;
    EXPECT_TRUE(loomtest::ran(refused, 1, "Error: " + sim->port() + " is in use by LoomLine (pid"));
    EXPECT_FALSE(refused.has("Start handshake")) << refused.log;
    EXPECT_EQ(flash(0x11000, images[winner].size()), images[winner]);
    sim.reset();  // flushes the frame log
    EXPECT_EQ(LoomTest::frame_count(frames, "get_boot_info"), 1) << "one run reached the boot ROM";
}

// The desktop program's operations go through the same front and the same lock: one asked for
// while LoomLine writes on the port is refused with the holder and sends nothing. The erase is
// slow so that the write still holds the port when the front asks.
TEST_F(LoomTest, DeskOperationOnAPortLoomLineHoldsIsRefused) {
    const std::string frames = app.path("frames.jsonl").string();
    start_chip({"--chip", "kr530", "--log", frames, "--erase-ms-per-sector", "3000"});
    const Bytes image = loomtest::pattern(0x1000, 3);
    auto run = start_loomline({"--port", sim->port(), "--chipname", "kr530", "--write", "--flash",
                               "--start", "0x11000", "--file", write("app.bin", image)});
    wait_for_device_lock("serial-" + fs::canonical(sim->port()).string(), *run);
    RunConfig config = run_config("kr530");
    const FrontResult refused = KorvEflashLoader().flash_read_id_thread(config);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(sim->port() + " is in use by LoomLine (pid " +
                                std::to_string(run->pid()) + ")"),
              std::string::npos)
        << refused.text;
    const auto written = finish(*run);
    ASSERT_EQ(written.status, 0) << written.log;
    EXPECT_EQ(flash(0x11000, image.size()), image);
    sim.reset();  // flushes the frame log
    EXPECT_EQ(LoomTest::frame_count(frames, "get_boot_info"), 1) << "one run reached the boot ROM";
    EXPECT_EQ(LoomTest::frame_count(frames, "flash_read_jid"), 1) << "the write's own";
}

}  // namespace
