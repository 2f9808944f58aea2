// Temporary folders of killed runs: removed at the next start when their process is gone, never
// when it still runs or when the entry is not such a folder of this user.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/run_temp_dir.h"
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

}  // namespace
