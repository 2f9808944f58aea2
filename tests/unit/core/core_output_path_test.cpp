// Output paths: what is at a path, the check before a run, the atomic writer that refuses to
// replace anything but a regular file, and stream destinations (files, FIFOs, devices).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/output_path.h"
#include "core_test_util.h"

namespace {

namespace fs = std::filesystem;
using core_test::TempDir;
using namespace korv_utils;

// A folder with one node of each kind a user may name as an output.
class OutputPath : public ::testing::Test {
  protected:
    void SetUp() override {
        core_test::write_file(file(), "old");
        fs::create_directory(folder());
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its FIFO.
        ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        // A link to /dev/null provides a character device without the rights needed to create one.
        fs::create_symlink("/dev/null", device_link());
    }
    fs::path file() const { return dir.path() / "out.bin"; }
    fs::path folder() const { return dir.path() / "folder"; }
    fs::path fifo() const { return dir.path() / "fifo"; }
    fs::path device_link() const { return dir.path() / "null"; }

    TempDir dir;
};

TEST_F(OutputPath, NamesWhatIsAtAPathThatIsNoRegularFile) {
    EXPECT_EQ(special_file_kind(file()), std::nullopt);
    // A missing path gives the same answer as a regular file, so nullopt does not mean that
    // something exists there.
    EXPECT_EQ(special_file_kind(dir.path() / "absent"), std::nullopt);
    EXPECT_EQ(special_file_kind(folder()), "a directory");
    EXPECT_EQ(special_file_kind(fifo()), "a FIFO");
    EXPECT_EQ(special_file_kind(device_link()), "a character device");  // the link's target
}

TEST_F(OutputPath, AFileOrANewNameInAWritableFolderTakesOutput) {
    EXPECT_EQ(output_file_problem(file(), "The report file"), std::nullopt);
    EXPECT_EQ(output_file_problem(dir.path() / "new.json", "The report file"), std::nullopt);
    // The check leaves nothing behind, neither the output itself nor its temporary neighbour.
    EXPECT_FALSE(fs::exists(temporary_beside(dir.path() / "new.json")));
    EXPECT_FALSE(fs::exists(dir.path() / "new.json"));
    EXPECT_EQ(output_file_problem(fifo(), "The read file"),
              "The read file " + fifo().string() + " is a FIFO, not a regular file");
    // The missing parent folder shows up as the system's own error text after the caller's label
    // and the path.
    EXPECT_EQ(output_file_problem(dir.path() / "no" / "r.json", "The report file"),
              "The report file " + (dir.path() / "no" / "r.json").string() +
                  " cannot be written: No such file or directory");
}

TEST_F(OutputPath, TheAtomicWriterReplacesOnlyRegularFiles) {
    write_file_atomic(file(), "new");
    EXPECT_EQ(core_test::read_file(file()), "new");
    for (const fs::path& node : {folder(), fifo(), device_link()}) {
        SCOPED_TRACE(node);
        EXPECT_THROW(write_file_atomic(node, "x"), KorvError);
        // A refused write must not leave its temporary file beside the node either.
        EXPECT_FALSE(fs::exists(temporary_beside(node)));
    }
    // Renaming a temporary file over these names would have turned them into regular files, so
    // their kind is checked again.
    EXPECT_TRUE(fs::is_fifo(fifo()));
    EXPECT_TRUE(fs::is_symlink(device_link()));
}

TEST_F(OutputPath, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
    const fs::path victim = dir.path() / "victim";
    core_test::write_file(victim, "keep");
    // Takes the very name the writer uses for its temporary file. The write must still succeed,
    // without going through the link.
    fs::create_symlink(victim, temporary_beside(file()));
    write_file_atomic(file(), "new");
    EXPECT_EQ(core_test::read_file(victim), "keep");
    EXPECT_EQ(core_test::read_file(file()), "new");
}

TEST_F(OutputPath, AStreamGoesToAFileADeviceOrAFifoThatIsRead) {
    const fs::path made = dir.path() / "events.jsonl";
    for (const fs::path& path : {made, file(), device_link()}) {
        SCOPED_TRACE(path);
        const int fd = open_stream_output(path, "The events file");
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    EXPECT_EQ(core_test::read_file(file()), "x");  // truncated first
    EXPECT_EQ(core_test::read_file(made), "x");

    // With O_NONBLOCK, opening a FIFO for reading returns at once even without a writer. From here
    // on the FIFO has a reader, which open_stream_output requires.
    const int reader = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fd = open_stream_output(fifo(), "The events file");
    // On a non-blocking descriptor a full pipe would make writes fail with EAGAIN instead of
    // waiting for the reader.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking once open";
    ::close(fd);
    ::close(reader);
}

TEST_F(OutputPath, AStreamIsRefusedWhereItCouldNotGo) {
    struct Case {
        fs::path path;
        std::string sentence;
    };
    const fs::path dangling = dir.path() / "dangling";
    // The target is never created, so the link dangles. An exclusive create on such a name fails
    // with "File exists", the text expected below.
    fs::create_symlink(dir.path() / "victim", dangling);
    for (const Case& c :
         {Case{fifo(), " is a FIFO that nobody reads"},
          Case{folder(), " is a directory, not a file, a FIFO or a character device"},
          Case{dangling, " cannot be written: File exists"}}) {
        SCOPED_TRACE(c.path);
        try {
            ::close(open_stream_output(c.path, "The events file"));
            // Reached only if the open succeeded; it records the failure and lets the loop go on
            // to the other cases.
            ADD_FAILURE() << "opened";
        } catch (const KorvError& e) {
            EXPECT_EQ(std::string(e.what()), "The events file " + c.path.string() + c.sentence);
        }
    }
    // Opening the dangling link for creation would have made this file.
    EXPECT_FALSE(fs::exists(dir.path() / "victim"));
}

}  // namespace
