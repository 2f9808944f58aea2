// korvsim killed while LoomLine writes through a probe: the probe connection goes away mid-write.
// The run must end as a failure it reports (exit 1, an "Error:" line, the run log saved), never
// by SIGPIPE.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "probe_e2e_fixture.h"

namespace {

constexpr std::size_t kAt = 0x10000;

class LoomLineProbeGone : public LoomLineProbeE2E,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(LoomLineProbeGone, ChipGoneMidWriteIsAReportedFailure) {
    start_chip({"--chip", "kr530"});
    const Bytes image = loomtest::pattern(0x100000, 9);
    const std::string path = write("app.bin", image);
    const std::string flash_file = sim->flash_file();
    const pid_t chip = sim->pid();
    // The chip goes away as soon as the first bytes of the image reach its flash.
    std::atomic<bool> done{false};
    std::thread killer([&] {
        const Bytes first(image.begin(), image.begin() + 16);
        while (!done) {
            std::ifstream in(flash_file, std::ios::binary);
            Bytes head(first.size());
            in.seekg(kAt);
            if (in.read(reinterpret_cast<char*>(head.data()), 16) && head == first) {
                ::kill(chip, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto run =
        on_probe(GetParam(), "kr530", {"--write", "--flash", "--start", "0x10000", "--file", path});
    done = true;
    killer.join();
    EXPECT_NE(flash(kAt + image.size() - 16, 16), Bytes(image.end() - 16, image.end()))
        << "the chip went away before the write ended";
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_TRUE(run.has("Error:")) << run.log;
    bool run_log = false;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir / "log")) {
        run_log |= entry.path().filename().string().ends_with("_.log");
    }
    EXPECT_TRUE(run_log) << logs();
}

INSTANTIATE_TEST_SUITE_P(Probes, LoomLineProbeGone, ::testing::Values("jlink", "cklink"));

}  // namespace
