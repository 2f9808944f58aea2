// Where a run's outputs go: a report, an events stream or a read's file named at a device node, a
// FIFO or a folder is refused before the first frame and the node stays as it was; a folder that
// cannot take the report is found before the chip; an events stream that stops taking events
// fails the run.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;

enum class Node { device, fifo, folder };
enum class Output { report, events, read_file };

struct OutputCase {
    const char* name;
    Output output;
    Node node;
    const char* sentence;  // after the path
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class AppE2eOutputs : public LoomTest, public testing::WithParamInterface<OutputCase> {
  protected:
    // A node of the kind: a character device of its own as root (the null device's numbers),
    // else the null device itself, which nobody else can replace.
    fs::path make_node(Node node) const {
        const fs::path path = work_dir / "node";
        switch (node) {
            case Node::device:
                if (::geteuid() != 0) {
                    return "/dev/null";
                }
                EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                return path;
            case Node::fifo:
                EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
                return path;
            case Node::folder:
                fs::create_directory(path);
                return path;
        }
        return path;
    }

    // A run of the output, on the started chip: an erase that tells its report or events, or a
    // read that stores its data.
    loomtest::LoomLineResult run_into(Output output, const fs::path& path) {
        std::vector<std::string> args = {"--chipname", "kr310", "--start", "0x0",
                                         "--end",      "0xfff", "--flash"};
        switch (output) {
            case Output::report:
                args.insert(args.end(), {"--erase", "--report", path.string()});
                break;
            case Output::events:
                args.insert(args.end(), {"--erase", "--events", path.string()});
                break;
            case Output::read_file:
                args.insert(args.end(), {"--read", "--file", path.string()});
                break;
        }
        return on_chip(args);
    }

    void start_logged_chip() { start_chip({"--chip", "kr310", "--log", frames.string()}); }
    int frames_heard() {
        sim.reset();  // flushes the frame log
        return frame_count(frames);
    }

    const fs::path frames = work_dir / "frames.jsonl";
};

TEST_P(AppE2eOutputs, ANodeThatIsNoFileIsRefusedBeforeTheChipAndStays) {
    const OutputCase& c = GetParam();
    start_logged_chip();
    const fs::path node = make_node(c.node);
    struct stat before {};
    ASSERT_EQ(::stat(node.c_str(), &before), 0);

    EXPECT_TRUE(loomtest::ran(run_into(c.output, node), 2, node.string() + c.sentence));
    EXPECT_EQ(frames_heard(), 0);
    struct stat after {};
    ASSERT_EQ(::lstat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (c.node == Node::folder) {
        EXPECT_TRUE(fs::is_empty(node));
    }
}

// An events stream goes to a file, a FIFO that somebody reads or a character device (a
// terminal); the report and a read's file are written whole and renamed into place, which only
// a regular file may be.
INSTANTIATE_TEST_SUITE_P(
    Nodes, AppE2eOutputs,
    testing::Values(
        OutputCase{"report_device", Output::report, Node::device,
                   " is a character device, not a regular file"},
        OutputCase{"report_fifo", Output::report, Node::fifo, " is a FIFO, not a regular file"},
        OutputCase{"report_folder", Output::report, Node::folder,
                   " is a directory, not a regular file"},
        OutputCase{"read_device", Output::read_file, Node::device,
                   " is a character device, not a regular file"},
        OutputCase{"read_fifo", Output::read_file, Node::fifo, " is a FIFO, not a regular file"},
        OutputCase{"read_folder", Output::read_file, Node::folder,
                   " is a directory, not a regular file"},
        OutputCase{"events_fifo_without_reader", Output::events, Node::fifo,
                   " is a FIFO that nobody reads"},
        OutputCase{"events_folder", Output::events, Node::folder,
                   " is a directory, not a file, a FIFO or a character device"}),
    [](const auto& info) { return std::string(info.param.name); });

// With records, a report found unwritable only after programming would void a programmed
// board's serial number: the folder is proven first.
TEST_F(AppE2eOutputs, AReportFolderThatCannotTakeItIsFoundBeforeTheChip) {
    start_logged_chip();
    const fs::path report = work_dir / "no" / "dir" / "r.json";
    EXPECT_TRUE(loomtest::ran(run_into(Output::report, report), 2,
                              "Error: The report file " + report.string() +
                                  " cannot be written: No such file or directory"));
    EXPECT_EQ(frames_heard(), 0);
}

// A follower that gets no events must not take the run for a success.
TEST_F(AppE2eOutputs, AnEventsStreamThatTakesNothingFailsTheRun) {
    start_logged_chip();
    EXPECT_TRUE(loomtest::ran(run_into(Output::events, "/dev/full"), 1,
                              "Error: The events file /dev/full stopped taking events: "
                              "No space left on device"));
}

}  // namespace
