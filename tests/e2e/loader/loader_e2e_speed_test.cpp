// The speed options against korvsim: the fast link's switch to the load speed and skipping the
// sectors that already hold the file.
#include <fstream>

#include "core/korv_utils.h"
#include "korvsim_run.h"
#include "loader/loader_util.h"

namespace {

// Checks the speed options by what reached the chip, not just by what the driver logged. frames_in
// turns the incoming lines of korvsim's frame log into Frame records, and count_cmd counts one
// command among them. The simulator has to be reset before the log is read, because that flushes
// it. KorvsimSkipUnchanged runs two simulators in turn over one flash file and logs the frames of
// the second.
struct Frame {
    std::string cmd;
    std::string baud;  // line rate field as logged, empty when absent
};

// The frames the chip received, from korvsim's frame log.
std::vector<Frame> frames_in(const std::string& log_path) {
    std::ifstream in(log_path);
    std::vector<Frame> frames;
    auto field = [](const std::string& line, const std::string& name, char end) {
        // Finds the value by text search, not by parsing JSON. For "cmd":"clk_set" at position 0,
        // the name's 3 characters plus two quotes and a colon lead to 6, the opening quote moves
        // that to 7, and the value runs up to the closing quote.
        auto at = line.find("\"" + name + "\":");
        if (at == std::string::npos) {
            return std::string();
        }
        at += name.size() + 3;
        // Adds 1 for a quoted value and 0 for a bare number, so one helper reads both kinds.
        at += line[at] == '"';
        // Without the end character find gives npos, and substr then takes the rest of the line.
        return line.substr(at, line.find(end, at) - at);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"dir\":\"in\"") != std::string::npos) {
            frames.push_back({field(line, "cmd", '"'), field(line, "baud", ',')});
        }
    }
    return frames;
}

int count_cmd(const std::vector<Frame>& frames, const std::string& cmd) {
    return static_cast<int>(
        std::count_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.cmd == cmd; }));
}

}  // namespace

TEST_F(KorvsimRun, loader_e2e_fast_link_runs_the_data_phase_at_the_load_speed) {
    std::string frames = app.path("frames.jsonl").string();
    start_sim({"--log", frames});
    // Has to follow start_sim, which would overwrite the switch with a new configuration.
    config.param.switches.fast_link = true;
    Bytes fw = firmware_like(64 * 1024, 41);
    add_file("0x0", file("app.bin", fw));
    ASSERT_TRUE(run({"--write", "--flash"}).result);
    EXPECT_TRUE(logged("Fast link: switching from 500000 to 2000000 baud"));
    EXPECT_EQ(flash(0, fw.size()), fw);

    std::string out = app.path("back.bin").string();
    // run builds the new driver before the old one is destroyed, so the port is released by hand
    // first.
    driver->close_serial();
    ASSERT_TRUE(run({"--read", "--flash", "--start=0x0", "--end=0xffff", "--file=" + out}).result);
    EXPECT_EQ(loader::read_file(out), fw);

    sim.reset();  // flushes the frame log
    auto in = frames_in(frames);
    // One switch of speed for each of the two runs, the write and the read.
    EXPECT_EQ(count_cmd(in, "clk_set"), 2);
    int data_frames = 0;
    for (const auto& f : in) {
        if (f.cmd == "flash_decompress_write" || f.cmd == "flash_read") {
            ++data_frames;
            EXPECT_EQ(f.baud, "2000000") << f.cmd;
        }
    }
    // Keeps the loop above from passing merely because it found no data frames.
    EXPECT_GT(data_frames, 4);
}

TEST_F(KorvsimRun, loader_e2e_fast_link_refused_by_the_chip_fails_the_run) {
    // The refusals must outnumber the driver's attempts at clk_set, or the switch would go through
    // and the run would succeed.
    start_sim({"--fault", "refuse:clk_set:9:0003"});
    set_cfg("LOAD_CFG", "fast_link", "true");  // the configuration key has the option's effect
    add_file("0x0", file("app.bin", firmware_like(8000, 42)));
    EXPECT_FALSE(run({"--write", "--flash"}).result);
    EXPECT_TRUE(
        logged("Error: The switch to 2000000 baud failed; run again without --fast-link "
               "to stay at 500000 baud"));
    EXPECT_EQ(korv_utils::error_code_num(), "000C");
    EXPECT_FALSE(logged("Flash writing succeeded"));
}

// One run writes the image; the second writes the same image or one with a byte changed.
class KorvsimSkipUnchanged : public KorvsimRun {
  protected:
    // The flash file carries the first image over to the second simulator. The second start_sim
    // also renews `config`, so the file list holds `second` alone and not both images at the same
    // address.
    void write_twice(Bytes second) {
        frames = app.path("frames.jsonl").string();
        flash_file = app.path("flash.bin").string();
        start_sim({"--flash-file", flash_file});
        add_file("0x10000", file("app.bin", image));
        ASSERT_TRUE(run({"--write", "--flash"}).result);
        driver->close_serial();
        sim.reset();
        // Logging starts here, so the first run's erases and writes do not enter the counts.
        start_sim({"--log", frames, "--flash-file", flash_file});
        config.param.switches.skip_unchanged = true;
        add_file("0x10000", file("app.bin", second));
        ASSERT_TRUE(run({"--write", "--flash"}).result);
        EXPECT_TRUE(logged("Verification succeeded"));
        EXPECT_EQ(flash(0x10000, second.size()), second);
        // Flushes the frame log, which the callers read next.
        sim.reset();
    }

    // 41060 bytes are ten full 4 KiB sectors and 100 bytes of an eleventh, hence the 11 sectors in
    // the messages.
    Bytes image = firmware_like(40 * 1024 + 100, 43);
    std::string frames;
    std::string flash_file;
};

TEST_F(KorvsimSkipUnchanged, loader_e2e_identical_image_sends_no_erase_or_write) {
    write_twice(image);
    auto in = frames_in(frames);
    EXPECT_EQ(count_cmd(in, "flash_erase"), 0);
    EXPECT_EQ(count_cmd(in, "flash_write") + count_cmd(in, "flash_decompress_write"), 0);
    EXPECT_TRUE(
        logged("Skip unchanged: 11 of 11 sectors unchanged, 0 run(s) of changed sectors "
               "to write"));
}

TEST_F(KorvsimSkipUnchanged, loader_e2e_one_changed_byte_rewrites_one_sector) {
    Bytes second = image;
    // Offset 0x5123 lies in the file's sector 5, at flash address 0x15000; XOR with a nonzero
    // value is sure to change the byte.
    second[0x5123] ^= 0x5A;
    write_twice(second);
    auto in = frames_in(frames);
    EXPECT_EQ(count_cmd(in, "flash_erase"), 1);
    // One 4 KiB sector goes out uncompressed in one chunk.
    EXPECT_EQ(count_cmd(in, "flash_write"), 1);
    EXPECT_EQ(count_cmd(in, "flash_decompress_write"), 0);
    EXPECT_TRUE(
        logged("Skip unchanged: 10 of 11 sectors unchanged, 1 run(s) of changed sectors "
               "to write"));
}

TEST_F(KorvsimRun, loader_e2e_skip_unchanged_with_chip_erase_is_refused) {
    start_sim();
    config.param.switches.skip_unchanged = true;
    // Mode 2 erases the whole chip, which would wipe the very sectors that the switch wants to
    // keep.
    config.param.erase = "2";
    add_file("0x0", file("app.bin", firmware_like(8000, 44)));
    EXPECT_FALSE(run({"--write", "--flash"}).result);
    EXPECT_TRUE(logged_prefix("Error: Skipping unchanged sectors needs the sectors kept"));
}
