// Temporary folders of killed runs: removed at the next start when their process is gone, never
// when it still runs or when the entry is not such a folder of this user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/child_start.h"
#include "core/run_child_record.h"
#include "core/run_temp_dir.h"
#include "support/process_tree.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace {

// The pid of a process that has ended and been reaped.
pid_t gone_pid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(RunTempDir, StaleFoldersOfEndedProcessesGoAtTheNextStart) {
    const fs::path parent = loomtest::make_temp_dir("run-temp");
    const std::string prefix = "loom-openocd-";
    const std::string dead = prefix + std::to_string(gone_pid()) + "-abc123";
    const std::string alive = prefix + std::to_string(getppid()) + "-def456";
    fs::create_directories(parent / dead);
    std::ofstream(parent / dead / "openocd_load_data.bin") << "left by a killed run";
    fs::create_directories(parent / alive);
    fs::create_directories(parent / "keep-me");
    fs::create_directories(parent / (prefix + "notapid"));
    const std::string link = prefix + std::to_string(gone_pid()) + "-link";
    fs::create_directory_symlink(parent / "keep-me", parent / link);

    const fs::path mine = make_run_temp_dir(parent, prefix);

    EXPECT_FALSE(fs::exists(parent / dead));
    for (const auto& kept : {alive, std::string("keep-me"), prefix + "notapid"}) {
        EXPECT_TRUE(fs::is_directory(parent / kept)) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(parent / link)) << "a link is not followed nor removed";
    EXPECT_EQ(mine.parent_path(), parent);
    EXPECT_TRUE(mine.filename().string().starts_with(prefix + std::to_string(getpid()) + "-"));
    EXPECT_TRUE(fs::is_directory(mine));
    EXPECT_EQ(fs::status(mine).permissions(), fs::perms::owner_all);
    fs::remove_all(parent);
}

// The server a killed run left still runs: it goes with the folder. A process that merely got
// the recorded ID later is another program and stays.
TEST(RunTempDir, RecordedChildOfAKilledRunEndsWithItsFolder) {
    const fs::path parent = loomtest::make_temp_dir("run-child");
    const std::string prefix = "loom-openocd-";
    fs::copy_file("/bin/sleep", parent / "openocd");
    const auto left = start_child((parent / "openocd").string(), {"openocd", "60"}, {});
    const auto other = start_child("/bin/sleep", {"sleep", "60"}, {});
    ASSERT_GT(left.pid, 0);
    ASSERT_GT(other.pid, 0);
    const fs::path dead = parent / (prefix + std::to_string(gone_pid()) + "-abc123");
    fs::create_directories(dead);
    record_run_child(dead, left.pid);
    const fs::path reused = parent / (prefix + std::to_string(gone_pid()) + "-def456");
    fs::create_directories(reused);
    std::ofstream(reused / "child") << other.pid << " 1 sleep\n";

    make_run_temp_dir(parent, prefix);

    EXPECT_TRUE(loomtest::ends(left.pid));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(loomtest::still_running(other.pid));
    kill(other.pid, SIGKILL);
    waitpid(left.pid, nullptr, 0);
    waitpid(other.pid, nullptr, 0);
    fs::remove_all(parent);
}

}  // namespace
