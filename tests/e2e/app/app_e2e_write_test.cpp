// LoomLine writes: one firmware file, a flash configuration file with a partition table, the
// write_flash_files pairs, the pre-program, and the production pack and run log of a write.
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "core/process_runner.h"
#include "support/loom_harness.h"
#include "support/process_tree.h"

namespace fs = std::filesystem;

namespace {

using loomtest::kShellText;
using loomtest::LoomTest;
using loomtest::partition_entry;
using loomtest::partition_table;
using loomtest::pattern;

// Fixture for writes to a kr530: each test gets its own korvsim, which logs the frames it receives
// to frames.log in the work folder. Tests of a refused run read that log through chip_untouched,
// the others compare the flash. pre_program and pre_program_project together make a project under
// proj/ whose configuration runs a script before the write.
class LoomLineWrite : public LoomTest {
  protected:
    // The base set-up goes first because work_dir and start_chip, both used right after it, come
    // from the base.
    void SetUp() override {
        LoomTest::SetUp();
        start_chip({"--chip", "kr530", "--log", (work_dir / "frames.log").string()});
    }
    // True when korvsim saw no frame at all.
    bool chip_untouched() const {
        // The error code selects the overloads that do not throw. A missing log counts as
        // untouched, while a failed file_size returns the largest value, not 0, and so counts as
        // touched.
        std::error_code ec;
        return !fs::exists(work_dir / "frames.log", ec) ||
               fs::file_size(work_dir / "frames.log", ec) == 0;
    }
    // Writes the shell script that the setting "pre_program = gen" leads to; its file name carries
    // the suffix "-ubuntu". The mode 0755 lets it be started as a program through its #! line. A
    // second call replaces the script, so a test can change what the next run executes.
    std::string pre_program(const std::string& body) {
        const auto path = write_text("proj/gen-ubuntu", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }
    // A project with the pre-program settings `cfg` and one image at 0x1000; the configuration
    // file's path.
    std::string pre_program_project(const std::string& cfg, const Bytes& app) {
        write("proj/app.bin", app);
        // The extra settings land in the [cfg] section, between its first key and the [app]
        // header. They must be empty or end with a line feed, or the header would be joined to the
        // last setting.
        return write_text("proj/flash.ini", "[cfg]\npre_program = gen\n" + cfg +
                                                "[app]\nfiledir = app.bin\naddress = 0x1000\n");
    }
};

TEST_F(LoomLineWrite, FirmwareAtZeroWithPackAndRunLog) {
    // 0x3456 bytes are three 4 KiB sectors and 0x456 bytes more, so the image ends inside a
    // sector.
    const Bytes fw = pattern(0x3456, 1);
    const auto path = write("fw.bin", fw);
    const auto run = on_chip({"--chipname", "kr530", "--firmware", path});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("The serial port is " + sim->port()));
    EXPECT_TRUE(run.has("All programming completed successfully"));
    EXPECT_EQ(flash(0, fw.size()), fw);

    bool run_log = false;
    for (const auto& entry : fs::directory_iterator(app_dir / "log")) {
        const std::string name = entry.path().filename().string();
        // Fourteen digits of date and time and the five characters of "_.log" make 19. The result
        // is or-ed in, so other files in the folder cannot clear a match found earlier.
        run_log |= name.size() == 19 && name.ends_with("_.log");
    }
    EXPECT_TRUE(run_log) << "a run log <YYYYmmddHHMMSS>_.log is saved under log/";

    const auto pack = (app_dir / "chips/kr530/img_create/whole_img.pack").string();
    // The script gets the pack as argv[1] and the firmware file as argv[2]. testzip reads each
    // member and checks its CRC, returning None when all are good. A failed assert ends Python
    // with a non-zero status and leaves the reason on standard error, which the expectation below
    // prints.
    const std::string check =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())\n"
        "names = z.namelist()\n"
        "for want in ['kr530/img_create/fw.bin', 'kr530/eflash_loader/eflash_loader_cfg.ini',\n"
        "             'kr530/version.txt']:\n"
        "    assert want in names, (want, names)\n"
        "assert z.read('kr530/img_create/fw.bin') == open(sys.argv[2], 'rb').read()\n"
        "assert len(z.read('kr530/version.txt')) == 19\n";
    // The first "python3" is the program's own argv[0]; the real arguments begin with "-c".
    const auto py = run_process("/usr/bin/python3", {"python3", "-c", check, pack, path});
    EXPECT_EQ(py.exit_code, 0) << py.err;
}

// "LoomLine ... 2>&1 | head -1": the console is gone after one line, the write is not. It ends
// as it would have, and the daily log and the run log hold every line.
TEST_F(LoomLineWrite, ConsoleClosedAfterOneLineDoesNotStopTheWrite) {
    // The image is 256 KiB so that much of the write is still ahead when head has taken its line
    // and gone.
    const Bytes fw = pattern(0x40000, 5);
    const auto run = on_chip_into_head({"--chipname", "kr530", "--firmware", write("fw.bin", fw)});
    EXPECT_EQ(run.status, 0) << logs();
    EXPECT_EQ(flash(0, fw.size()), fw);
    const std::string logged = logs();
    // Once in the daily log and once in the run log.
    const std::string done = "All programming completed successfully";
    // The first and the last match differ only if the text occurs at least twice. With one match
    // the positions are the same, and with none both are npos, so either case fails.
    EXPECT_NE(logged.find(done), logged.rfind(done)) << logged;
}

TEST_F(LoomLineWrite, BuildOnlyMakesThePackWithoutTheChip) {
    const auto path = write("fw.bin", pattern(0x400, 12));
    const auto run = on_chip({"--chipname", "kr530", "--firmware", path, "--build"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(fs::exists(app_dir / "chips/kr530/img_create/whole_img.pack"));
    // With a single image placed at 0, the flash data is the file itself, byte for byte, with no
    // padding after its 0x400 bytes.
    EXPECT_EQ(read(app_dir / "chips/kr530/img_create/whole_flash_data.bin"), read(path));
    EXPECT_TRUE(chip_untouched());
}

TEST_F(LoomLineWrite, ConfigFilePlacesImagesByPartitionWithPathRules) {
    const Bytes boot = pattern(0x1800, 2);
    const Bytes app = pattern(0x2345, 3);
    // The images exist only under release/kr530_2, while the configuration below names
    // build/$(CHIPNAME). The run finds them only if --config_filedir puts "release" in place of
    // "build", --cpu_id 2 makes the chip name kr530_2, and app_*.bin matches app_v7.bin.
    write("proj/release/kr530_2/boot.bin", boot);
    write("proj/release/kr530_2/app_v7.bin", app);
    write("proj/pt.bin", partition_table({partition_entry("BOOT", 0x2000, 0x2000),
                                          partition_entry("APP", 0x10000, 0x8000)}));
    const auto ini = write_text("proj/flash.ini",
                                "[cfg]\nerase = 1\n"
                                "[partition]\nfiledir = pt.bin\naddress = 0xE000\n"
                                "[BOOT]\nfiledir = build/$(CHIPNAME)/boot.bin\n"
                                "address = @partition\n"
                                "[APP]\nfiledir = build/$(CHIPNAME)/app_*.bin\n"
                                "address = @partition\n");
    const auto run = on_chip(
        {"--chipname", "kr530", "--config", ini, "--cpu_id", "2", "--config_filedir", "release"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("APP get address from partition file"));
    // 0x2000 and 0x10000 stand only in the partition table; the configuration says @partition for
    // both images.
    EXPECT_EQ(flash(0x2000, boot.size()), boot);
    EXPECT_EQ(flash(0x10000, app.size()), app);
    // The table is written as an image too, at the address its own section gives; these are its
    // first four bytes.
    EXPECT_EQ(flash(0xE000, 4), (Bytes{'P', 'T', 0, 0}));
}

TEST_F(LoomLineWrite, WriteFlashFilesPairs) {
    const Bytes a = pattern(0x1000, 4);
    const Bytes b = pattern(0x777, 5);
    const auto pa = write("a.bin", a);
    const auto pb = write("b.bin", b);
    const auto run =
        on_chip({"--chipname", "kr530", "write_flash_files", "0x0", pa, "0x20000", pb});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(flash(0, a.size()), a);
    EXPECT_EQ(flash(0x20000, b.size()), b);
}

TEST_F(LoomLineWrite, OddPairListFails) {
    const auto pa = write("a.bin", pattern(0x100, 6));
    // The second address has no file after it, so the list holds three words instead of four.
    const auto run = on_chip({"--chipname", "kr530", "write_flash_files", "0x0", pa, "0x20000"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("Must be pairs of an address and the filename to write there"));
}

TEST_F(LoomLineWrite, FileLargerThanItsSlotIsRefusedBeforeTheChip) {
    write("proj/pt.bin", partition_table({partition_entry("APP", 0x10000, 0x100)}));
    // One byte more than the 0x100 of the slot, the smallest size that must be refused.
    write("proj/app.bin", pattern(0x101, 7));
    const auto ini = write_text("proj/flash.ini",
                                "[partition]\nfiledir = pt.bin\naddress = 0xE000\n"
                                "[APP]\nfiledir = app.bin\naddress = @partition\n");
    const auto run = on_chip({"--chipname", "kr530", "--config", ini});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("Error: APP size exceeds the partition table limit"));
    EXPECT_TRUE(run.has("Fail to parse para, check your input"));
    EXPECT_TRUE(chip_untouched());
}

// Input that can never make a run: refused with its reason before korvsim sees a frame. "{W}"
// stands for the work folder.
struct BadInputCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // work folder name, content
    std::vector<std::string> args;
    // 1 when the run fails on its input, 2 when the command line itself is a usage error.
    int status;
    // Text the log must contain; "{W}" is replaced here as well as in the arguments.
    std::string expected;
};

// GoogleTest calls this to show a parameter, so a failure prints the case name and not the raw
// contents of the struct.
void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

class LoomLineBadInput : public LoomLineWrite, public ::testing::WithParamInterface<BadInputCase> {
  protected:
    std::string in_work(std::string text) const {
        // Each search starts again from the front and stops when no mark is left, which requires
        // that the work folder's path does not itself contain "{W}".
        for (auto at = text.find("{W}"); at != std::string::npos; at = text.find("{W}")) {
            text.replace(at, 3, work_dir.string());
        }
        return text;
    }
};

TEST_P(LoomLineBadInput, IsRefusedBeforeTheChip) {
    for (const auto& [name, content] : GetParam().files) {
        write_text(name, content);
    }
    // Made for every case, though only ConfigIsADirectory names it.
    fs::create_directories(work_dir / "cfg.d");
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) {
        args.push_back(in_work(arg));
    }
    const auto run = on_chip(args);
    // The log is cut to 2000 characters because a run may repeat the 50,000-character reference in
    // its messages.
    EXPECT_EQ(run.status, GetParam().status) << run.log.substr(0, 2000);
    EXPECT_TRUE(run.has(in_work(GetParam().expected))) << run.log.substr(0, 2000);
    EXPECT_TRUE(chip_untouched());
}

// A variable reference that is opened and never closed, so a search for its end runs through all
// 50,000 characters in vain.
const std::string kLongReference = "$(" + std::string(50000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, LoomLineBadInput,
    ::testing::Values(
        BadInputCase{"EmptyFirmware",
                     {{"empty.bin", ""}},
                     {"--chipname", "kr530", "--firmware", "{W}/empty.bin"},
                     1,
                     "Error: The image file {W}/empty.bin is empty: there is nothing to write"},
        BadInputCase{"LongVariableReferenceInFirmware",
                     {},
                     {"--chipname", "kr530", "--firmware", kLongReference},
                     1,
                     "Fail to parse para, check your input"},
        BadInputCase{"LongVariableReferenceInConfig",
                     {{"long.ini", "[app]\nfiledir = " + kLongReference + "\naddress = 0x0\n"}},
                     {"--chipname", "kr530", "--config", "{W}/long.ini"},
                     1,
                     "Fail to parse para, check your input"},
        BadInputCase{"ConfigIsADirectory",
                     {},
                     {"--chipname", "kr530", "--config", "{W}/cfg.d"},
                     1,
                     "Error: Config file {W}/cfg.d is a directory, not a file"},
        BadInputCase{"ZeroLength",
                     {},
                     {"--chipname", "kr530", "--read", "--flash", "--len", "0x0"},
                     2,
                     "The length must not be 0x0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoomLineWrite, FailingPreProgramStopsBeforeTheChip) {
    // The script prints a line before it fails, so the test can see that its output is logged even
    // then. Its status 4 is not passed on: the run ends with 1.
    pre_program("echo generating\nexit 4\n");
    const auto ini = pre_program_project("pre_program_args = one two\n", pattern(0x100, 8));
    const auto run = on_chip({"--chipname", "kr530", "--config", ini});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("Start pre programming"));
    EXPECT_TRUE(run.has("The args are ['one', 'two']"));
    EXPECT_TRUE(run.has("generating"));
    EXPECT_FALSE(run.has("Start programming"));
    EXPECT_TRUE(chip_untouched());
}

TEST_F(LoomLineWrite, PreProgramGetsShellTextUnchangedAndTheWriteGoesOn) {
    // The script stores its first argument in arg.txt beside itself. printf '%s' adds no line feed
    // and interprets nothing, so the file holds exactly the bytes that arrived.
    pre_program("printf '%s' \"$1\" > \"$(dirname \"$0\")/arg.txt\"\n");
    const Bytes app = pattern(0x200, 9);
    const auto ini =
        pre_program_project(std::string("pre_program_args = ") + kShellText + "\n", app);
    const auto run = on_chip({"--chipname", "kr530", "--config", ini});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.has("Pre programming completed successfully"));
    const Bytes arg = read(work_dir / "proj/arg.txt");
    // Had a shell expanded or split the text on its way, the first argument would differ from
    // kShellText.
    EXPECT_EQ(std::string(arg.begin(), arg.end()), kShellText);
    EXPECT_EQ(flash(0x1000, app.size()), app);
}

// The pre-program has ended when its output is logged: a last line without its line feed comes
// before the run's own lines, not after them.
TEST_F(LoomLineWrite, PreProgramLastLineWithoutLineFeedKeepsItsPlace) {
    // The doubled backslash leaves \n for the shell's printf, which prints "first", a line feed,
    // and "last words" with nothing after it.
    pre_program("printf 'first\\nlast words'\n");
    const auto ini = pre_program_project("", pattern(0x100, 12));
    const auto run = on_chip({"--chipname", "kr530", "--config", ini});
    ASSERT_EQ(run.status, 0) << run.log;
    const auto last = run.log.find("last words");
    ASSERT_NE(last, std::string::npos) << run.log;
    EXPECT_LT(last, run.log.find("Pre programming completed successfully")) << run.log;
}

// Ctrl-C while the pre-program runs: the run ends with 130 before the chip, the pre-program goes
// with it, and the next run on the board writes.
TEST_F(LoomLineWrite, InterruptWhileThePreProgramRunsEndsIt) {
    // exec puts sleep in the place of the shell, so the process found by the name "sleep" below is
    // the pre-program itself and not a child of it.
    pre_program("exec sleep 60\n");
    const Bytes app = pattern(0x100, 13);
    const auto ini = pre_program_project("", app);
    auto run = start_loomline({"--port", sim->port(), "--chipname", "kr530", "--config", ini});
    // Waiting for sleep to appear makes sure that the signal arrives while the pre-program runs,
    // not before it has started.
    const pid_t pre = loomtest::wait_for_descendant(run->pid(), "sleep");
    run->kill(SIGINT);
    const auto stopped = finish(*run);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by a signal.
    EXPECT_TRUE(loomtest::ran(stopped, 130, "Error: Stopped by signal 2"));
    EXPECT_FALSE(loomtest::still_running(pre)) << "the pre-program was left behind";
    EXPECT_TRUE(chip_untouched());
    // Only the script changes; the configuration and the chip stay the same, so the second write
    // also shows that the stopped run no longer holds the port.
    pre_program("echo ready\n");
    const auto again = on_chip({"--chipname", "kr530", "--config", ini});
    ASSERT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(flash(0x1000, app.size()), app);
}

}  // namespace
