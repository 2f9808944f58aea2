// LoomLine programs every chip type through the J-Link and CK-Link stand-ins against korvsim:
// write, read back and erase; and the failures a probe run must report.
#include <csignal>
#include <fstream>

#include "core/korv_utils.h"
#include "debug_client.h"
#include "link/jlink_library.h"
#include "probe_e2e_fixture.h"
#include "support/process_tree.h"

namespace fs = std::filesystem;

namespace {

// 204800 bytes, which is 0x32000, the --len given when reading back; change both together.
constexpr std::size_t kImageSize = 200 * 1024;
// Has to equal the start string in the test. The image then fills 0x11000 to 0x42FFF.
constexpr std::size_t kAt = 0x11000;  // --start below

struct ProbeCase {
    const char* interface;
    const char* chip;
};

// Gives names such as jlink_kr310. GoogleTest accepts only letters, digits and underscores here
// and needs each name to be unique, so a chip name with a dash would not do.
std::string case_name(const ::testing::TestParamInfo<ProbeCase>& info) {
    return std::string(info.param.interface) + "_" + info.param.chip;
}

class LoomLineProbe : public LoomLineProbeE2E, public ::testing::WithParamInterface<ProbeCase> {};

// The three runs build on each other: the read back and the erase both work on the flash that the
// first run wrote, hence the ASSERT on each exit status before its result is looked at.
TEST_P(LoomLineProbe, WriteReadBackAndErase) {
    const auto& c = GetParam();
    start_chip({"--chip", c.chip});
    const Bytes image = loomtest::pattern(kImageSize, 7);
    const std::string start = "0x11000";
    auto run =
        on_probe(c.interface, c.chip,
                 {"--write", "--flash", "--start", start, "--file", write("app.bin", image)});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(kAt, kImageSize), image);

    const auto out = (work_dir / "back.bin").string();
    run = on_probe(c.interface, c.chip,
                   {"--read", "--flash", "--start", start, "--len", "0x32000", "--file", out});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(read(out), image);

    // The end address is inclusive: 0x12000 to 0x12fff is 0x1000 bytes, lying wholly inside the
    // image, so bytes that turn to 0xFF were really erased.
    run = on_probe(c.interface, c.chip,
                   {"--erase", "--flash", "--start", "0x12000", "--end", "0x12fff"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(0x12000, 0x1000), Bytes(0x1000, 0xFF));
    // The 0x1000 bytes just below the erased range, 0x11000 to 0x11fff, still hold the start of
    // the image; an erase that began too early would show here.
    EXPECT_EQ(flash(kAt, 0x1000), Bytes(image.begin(), image.begin() + 0x1000));
}

// J-Link on every chip type; CK-Link on one chip of each of its address sets.
INSTANTIATE_TEST_SUITE_P(
    Chips, LoomLineProbe,
    ::testing::Values(ProbeCase{"jlink", "kr310"}, ProbeCase{"jlink", "kr420"},
                      ProbeCase{"jlink", "kr420e"}, ProbeCase{"jlink", "kr530"},
                      ProbeCase{"jlink", "kr530mx"}, ProbeCase{"jlink", "kr532rt"},
                      ProbeCase{"cklink", "kr310"}, ProbeCase{"cklink", "kr420"},
                      ProbeCase{"cklink", "kr530"}),
    case_name);

// The fault is handed unchanged to korvsim's --fault option, so it must be spelled in that
// option's syntax.
struct FaultCase {
    const char* interface;
    const char* fault;
};

class LoomLineProbeFault : public LoomLineProbeE2E,
                           public ::testing::WithParamInterface<FaultCase> {};

// Each fault has to surface as exit status 1, and the success line must be absent too, so that a
// run cannot claim success and then fail.
TEST_P(LoomLineProbeFault, MailboxFaultFailsTheRun) {
    start_chip({"--chip", "kr530", "--fault", GetParam().fault});
    const auto run = on_probe(GetParam().interface, "kr530",
                              {"--write", "--flash", "--start", "0x0", "--file",
                               write("app.bin", loomtest::pattern(0x3000, 3))});
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_FALSE(run.has("All programming completed successfully"));
}

// No name function is given, so the cases are numbered from 0; the fault strings contain colons,
// which a test name may not.
INSTANTIATE_TEST_SUITE_P(Faults, LoomLineProbeFault,
                         ::testing::Values(FaultCase{"jlink", "silent:flash_read_jid"},
                                           // held back beyond the 2 s receive time-out
                                           FaultCase{"jlink", "slow:flash_read_jid:2500"},
                                           FaultCase{"jlink", "digest:flash_xip_readSha"},
                                           FaultCase{"cklink", "digest:flash_xip_readSha"}));

// SetUp has installed the library by now, so the test takes its folder away again. The error has
// to name both the missing file and the folder where it was looked for, which is what a user needs
// to put it right.
TEST_F(LoomLineProbeE2E, MissingLibraryIsAClearErrorAndWritesNothing) {
    start_chip({"--chip", "kr310"});
    fs::remove_all(app_dir / "utils" / "jlink");
    const auto out = (work_dir / "never.bin").string();
    const auto run = on_probe(
        "jlink", "kr310", {"--read", "--flash", "--start", "0x0", "--len", "0x100", "--file", out});
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_TRUE(run.has("libjlinkarm.so")) << run.log;
    EXPECT_TRUE(run.has((app_dir / "utils" / "jlink").string())) << run.log;
    // A run that fails this early leaves nothing behind: neither the output file nor a jlink.cmd
    // in the working directory.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(fs::current_path() / "jlink.cmd"));
}

struct OtherProbeCase {
    const char* interface;
    const char* port;
    const char* message;
};

class LoomLineOtherProbe : public LoomLineProbeE2E,
                           public ::testing::WithParamInterface<OtherProbeCase> {};

TEST_P(LoomLineOtherProbe, IsRefused) {
    start_chip({"--chip", "kr310"});
    setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
    const auto run =
        loomline({"--interface", GetParam().interface, "--port", GetParam().port, "--chipname",
                  "kr310", "--erase", "--flash", "--start", "0x0", "--end", "0xfff"});
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_TRUE(run.has(GetParam().message)) << run.log;
}

INSTANTIATE_TEST_SUITE_P(
    Probes, LoomLineOtherProbe,
    ::testing::Values(OtherProbeCase{"jlink", "600000002",
                                     "Error: no J-Link with serial number 600000002"},
                      OtherProbeCase{"cklink", "PRB002", "Error: Open target failed"}));

// Leaves out --port, so on_probe cannot be used here either. The listing is first checked in the
// test process to hold exactly one serial, which makes the default unambiguous; the run must then
// print that same serial.
TEST_F(LoomLineProbeE2E, DefaultPortIsTheListedProbe) {
    start_chip({"--chip", "kr310"});
    setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
    EXPECT_EQ(jlink_probe_serials(app_dir / "utils"), std::vector<std::uint32_t>{600000001u});
    const auto run = loomline({"--interface", "jlink", "--chipname", "kr310", "--erase", "--flash",
                               "--start", "0x0", "--end", "0xfff"});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has(std::string("The serial port is ") + kJLinkSerial)) << run.log;
}

class LoomLineProbeRam : public LoomLineProbeE2E,
                         public ::testing::WithParamInterface<ProbeCase> {};

// Compares the RAM from 0x22010000 with the image file from its byte 192 on; for a file of 1192
// bytes that is 1000 bytes. The file must be longer than 192 bytes, or the unsigned subtraction
// would wrap round.
TEST_P(LoomLineProbeRam, ImageLandsInRamAndRuns) {
    const auto& c = GetParam();
    start_chip({"--chip", c.chip});
    const std::string image = ram_image(c.chip);
    const auto run = on_probe(c.interface, c.chip, {"--ram", "--firmware", image});
    ASSERT_EQ(run.status, 0) << run.log;
    const Bytes file = read(image);
    korvsim_client::DebugClient debug;
    // Finds the simulator through the environment, which on_probe filled in above, so this has to
    // come after the run.
    ASSERT_TRUE(debug.connect_from_env()) << debug.error();
    const auto ram = debug.read(8, 0x22010000, file.size() - 192);
    ASSERT_TRUE(ram.has_value());
    EXPECT_EQ(*ram, Bytes(file.begin() + 192, file.end()));
    // The right bytes in RAM do not show that they were started, so the simulator is also asked
    // whether the core is halted.
    EXPECT_EQ(debug.request("HALTED"), "0");
}

INSTANTIATE_TEST_SUITE_P(Chips, LoomLineProbeRam,
                         ::testing::Values(ProbeCase{"jlink", "kr420"},
                                           ProbeCase{"cklink", "kr530"}),
                         case_name);

}  // namespace

namespace {

// A second run on a probe another run holds: the first programs the chip, the second is refused
// before it opens the probe, naming the probe and the run that holds it. The erase is slow so
// that the first run still holds the probe when the second, started after it took the lock,
// asks for it.
TEST_F(LoomLineProbeE2E, SecondRunOnOneProbeIsRefused) {
    start_chip({"--chip", "kr530", "--erase-ms-per-sector", "250"});
    setenv("KORVSIM_DEBUG_SOCKET", sim->debug_socket().c_str(), 1);
    // Different seeds give different images, so the flash at the end shows which run wrote it.
    const Bytes images[] = {loomtest::pattern(0x8000, 21), loomtest::pattern(0x8000, 22)};
    std::unique_ptr<BackgroundProcess> runs[2];
    for (int i = 0; i < 2; ++i) {
        // Only the second start waits. Without the wait either run could take the lock first, and
        // the fixed winner below would no longer hold.
        if (i == 1) {
            wait_for_device_lock(std::string("jlink-") + kJLinkSerial, *runs[0]);
        }
        runs[i] = start_loomline({"--interface", "jlink", "--port", kJLinkSerial, "--chipname",
                                  "kr530", "--write", "--flash", "--start", "0x11000", "--file",
                                  write("app" + std::to_string(i) + ".bin", images[i])});
    }
    // A braced list is evaluated from left to right, so the first run is finished before the
    // second is collected.
    const loomtest::LoomLineResult results[] = {finish(*runs[0]), finish(*runs[1])};
    const int winner = 0;
    ASSERT_EQ(results[winner].status, 0) << results[winner].log;
    const auto& refused = results[1 - winner];
    // The expected text stops at "(pid" because the number after it differs from run to run.
    EXPECT_TRUE(loomtest::ran(
        refused, 1, std::string("Error: J-Link ") + kJLinkSerial + " is in use by LoomLine (pid"));
    EXPECT_EQ(flash(0x11000, images[winner].size()), images[winner]);
}

// SIGTERM while J-Link Commander starts the loader (kr310 starts it that way): the run ends with
// 143, the Commander goes with it, and the probe and board are free for the next run.
TEST_F(LoomLineProbeE2E, TerminateWhileTheCommanderRunsEndsIt) {
    start_chip({"--chip", "kr310"});
    const Bytes image = loomtest::pattern(0x3000, 23);
    const std::vector<std::string> args = {"--write", "--flash", "--start",
                                           "0x11000", "--file",  write("app.bin", image)};
    // Set before the start so that the child inherits it; the long connect keeps the Commander
    // alive until the signal arrives.
    setenv("KORVSIM_JLINKEXE_CONNECT_MS", "60000", 1);
    auto run = start_on_probe("jlink", "kr310", args);
    // Signalling before the Commander exists would test a different moment. Its pid is kept to
    // check afterwards that it has gone.
    const pid_t commander = loomtest::wait_for_descendant(run->pid(), "JLinkExe");
    run->kill(SIGTERM);
    const auto stopped = finish(*run);
    // TearDown does not clear this variable, and the second run below would inherit the delay, so
    // it is removed here, ahead of any check that could leave the test early.
    unsetenv("KORVSIM_JLINKEXE_CONNECT_MS");
    // 143 is 128 plus 15, the number of SIGTERM.
    EXPECT_TRUE(loomtest::ran(stopped, 143, "Error: Stopped by signal 15"));
    EXPECT_FALSE(loomtest::still_running(commander)) << "J-Link Commander was left behind";
    // Repeating the same arguments proves the release: a probe still held would make this run
    // fail.
    const auto again = on_probe("jlink", "kr310", args);
    ASSERT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(flash(0x11000, image.size()), image);
}

}  // namespace

namespace {

class LoomLineProbeVerifyOnly : public LoomLineProbeE2E,
                                public ::testing::WithParamInterface<const char*> {};

// The flash holds app.bin but for the byte at 0x48010: the run names its sector; compared with
// the image as the flash holds it, it passes. Neither run changes the flash.
TEST_P(LoomLineProbeVerifyOnly, NamesTheDifferingSector) {
    const Bytes image = loomtest::pattern(0x10000, 9);
    Bytes held = image;
    // Offset 0x8010 in an image placed at 0x40000 is address 0x48010, inside 0x48000-0x48FFF, the
    // range expected below. The XOR flips every bit, so the byte differs whatever the pattern put
    // there.
    held[0x8010] ^= 0xFF;
    start_chip({"--chip", "kr530", "--flash-file",
                write("flash.bin", loomtest::flash_holding(0x400000, {{0x40000, held}}))});
    // Each call overwrites app.bin, which works because on_probe returns only the result of a run
    // that has ended.
    auto verify = [&](const Bytes& file) {
        return on_probe(GetParam(), "kr530",
                        {"--verify-only", "--write", "--flash", "--start", "0x40000", "--file",
                         write("app.bin", file)});
    };
    EXPECT_TRUE(loomtest::ran(verify(image), 1, "differs from the files in 0x48000-0x48FFF"));
    EXPECT_TRUE(loomtest::ran(verify(held), 0, "Flash verification succeeded"));
    // The flipped byte must still be there: had --write taken effect in the first run, the flash
    // would now hold image instead of held.
    EXPECT_EQ(flash(0x40000, held.size()), held);
}

INSTANTIATE_TEST_SUITE_P(Probes, LoomLineProbeVerifyOnly, ::testing::Values("jlink", "cklink"));

}  // namespace
