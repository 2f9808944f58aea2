// Runs that share a host: two LoomLine writes started one after the other on one korvsim port, the
// second while the first holds it. One programs the chip; the other is refused before it sends a
// byte, naming the port and the run that holds it.
#include <fstream>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

// Frames of `cmd` the chip received, from korvsim's frame log.
int frames_in(const std::string& log_path, const std::string& cmd) {
    std::ifstream in(log_path);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.find("\"dir\":\"in\"") != std::string::npos &&
             line.find("\"cmd\":\"" + cmd + "\"") != std::string::npos;
    }
    return n;
}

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
    EXPECT_EQ(frames_in(frames, "get_boot_info"), 1) << "one run reached the boot ROM";
}

}  // namespace
