// Runs that share a host: two LoomLine writes started one after the other on one korvsim port, the
// second while the first holds it. One programs the chip; the other is refused before it sends a
// byte, naming the port and the run that holds it.
#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

TEST_F(LoomTest, SecondWriteOnOnePortIsRefusedAndNeverReachesTheChip) {
    const std::string frames = app.path("frames.jsonl").string();
    start_chip({"--chip", "kr530", "--log", frames});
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

}  // namespace
