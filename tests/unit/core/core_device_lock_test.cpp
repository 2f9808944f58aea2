// Device locks: a second holder of one device is refused with the first one named, the lock and
// its file go with their holder, and another user's lock file in a shared folder still holds the
// device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/device_lock.h"
#include "core_test_util.h"

namespace {

using core_test::ScopedEnv;
using core_test::TempDir;

TEST(DeviceLock, ASecondHolderIsRefusedWithTheFirstNamedUntilItLetsGo) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    {
        DeviceLock first("serial-/dev/ttyUSB0", "/dev/ttyUSB0");
        try {
            DeviceLock second("serial-/dev/ttyUSB0", "/dev/ttyUSB0");
            ADD_FAILURE() << "the second hold was granted";
        } catch (const DeviceBusy& e) {
            EXPECT_EQ(std::string(e.what()), "/dev/ttyUSB0 is in use by " +
                                                 std::string(program_invocation_short_name) +
                                                 " (pid " + std::to_string(getpid()) + ")");
        }
        EXPECT_NO_THROW(DeviceLock("serial-/dev/ttyUSB1", "/dev/ttyUSB1")) << "another device";
    }
    EXPECT_NO_THROW(DeviceLock("serial-/dev/ttyUSB0", "/dev/ttyUSB0")) << "released";
}

// The lock file goes with its holder, and a lock held on a file that the path no longer names
// (a holder from before the file was removed) keeps nobody from the device.
TEST(DeviceLock, TheLockFileGoesWithItsHolderAndAnUnnamedOneHoldsNothing) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto file = dir.path() / device_lock_file_name("serial-/dev/ttyUSB0");
    {
        DeviceLock held("serial-/dev/ttyUSB0", "/dev/ttyUSB0");
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    core_test::write_file(file, "");
    const int stale = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(flock(stale, LOCK_EX | LOCK_NB), 0);
    std::filesystem::remove(file);
    EXPECT_NO_THROW(DeviceLock("serial-/dev/ttyUSB0", "/dev/ttyUSB0"));
    ::close(stale);
}

// In a folder every user shares, the lock file of a device is the first user's; a later run of
// another user takes the device all the same once it is free.
TEST(DeviceLock, AnotherUsersLockFileStillHoldsTheDevice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a part of the test as another user";
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 01777);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    { DeviceLock made_by_root("jlink-600000001", "J-Link 600000001"); }
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        try {
            DeviceLock taken("jlink-600000001", "J-Link 600000001");
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
