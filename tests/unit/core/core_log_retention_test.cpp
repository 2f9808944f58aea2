// The log folder's limits: logs older than the age limit go, then the oldest until the folder is
// within its size; the daily log being written and everything that is no log stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/korv_error.h"
#include "core/log_retention.h"
#include "core_test_util.h"

namespace {

namespace fs = std::filesystem;
using core_test::ScopedEnv;
using core_test::TempDir;
using namespace korv_utils;
using std::chrono::hours;

// Tests how prune_logs clears a folder and how its limits are read from the environment. The
// current time is passed in, so the tests use this fixed moment and set file times relative to it,
// which keeps the results independent of the real clock. What counts as a log is decided by the
// file name, and the checks look at what is left on disk.
const auto kNow = core_test::utc(2024, 6, 1, 12, 0, 0);

// A file of `size` bytes last written `age` before kNow.
void old_file(const fs::path& path, std::size_t size, hours age) {
    core_test::write_file(path, std::string(size, 'x'));
    // A timespec takes whole seconds since the epoch, so the time is cut down to seconds first.
    const auto when =
        std::chrono::duration_cast<std::chrono::seconds>((kNow - age).time_since_epoch());
    // The first entry is the access time and the second the modification time.
    const timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

hours days(int n) {
    return hours(24 * n);
}

TEST(LogRetention, LogsBeyondTheAgeGoButNotTheCurrentDailyLogNorOtherFiles) {
    TempDir dir;
    const fs::path& d = dir.path();
    old_file(d / "20240101120000_.log", 10, days(152));
    old_file(d / "20240101120000__2.log", 10, days(152));  // saved in the same second
    old_file(d / "loomdesk_20240101.log.2024-01-01", 10, days(152));
    old_file(d / "20240520120000_aabbcc.log", 10, days(12));
    old_file(d / "loomdesk_20240101.log", 10, days(152));  // the one being written
    old_file(d / "devices.sqlite", 10, days(152));
    // The extension alone does not make a log: this name has no time stamp, so the file stays
    // whatever its age.
    old_file(d / "notes.log", 10, days(152));
    // The link is named like a saved log and leads to a file 152 days old, yet both the link and
    // its target have to stay.
    fs::create_symlink(d / "devices.sqlite", d / "20240102120000_.log");
    // The files are 10 bytes each, far below the limit of 1 MiB, so only age can remove anything.
    // The limit of 90 days lies between the ages used, 12 and 152.
    prune_logs(d, d / "loomdesk_20240101.log", LogLimits{days(90), 1 << 20}, kNow);

    EXPECT_FALSE(fs::exists(d / "20240101120000_.log"));
    EXPECT_FALSE(fs::exists(d / "20240101120000__2.log"));
    EXPECT_FALSE(fs::exists(d / "loomdesk_20240101.log.2024-01-01"));
    for (const char* kept : {"20240520120000_aabbcc.log", "loomdesk_20240101.log", "devices.sqlite",
                             "notes.log", "20240102120000_.log"}) {
        // symlink_status looks at the link itself; a plain exists would follow it and report on
        // devices.sqlite.
        EXPECT_TRUE(fs::exists(fs::symlink_status(d / kept))) << kept;
    }
}

TEST(LogRetention, TheOldestGoUntilTheFolderIsWithinItsSize) {
    TempDir dir;
    const fs::path& d = dir.path();
    for (int age = 1; age <= 5; ++age) {
        // Names and ages run in opposite directions: 20240521 was written one day ago and 20240525
        // five days ago. The first two survive, so the write time decides and not the date in the
        // name.
        old_file(d / ("2024052" + std::to_string(age) + "120000_.log"), 100, days(age));
    }
    old_file(d / "loomdesk_20240601.log", 50, days(9));
    // The folder holds 5 * 100 + 50 = 550 bytes. Removing the logs aged five, four and three days
    // leaves 450, 350 and then 250, which is within 260. The daily log is the oldest at nine days
    // but is exempt.
    prune_logs(d, d / "loomdesk_20240601.log", LogLimits{days(90), 260}, kNow);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(d)) {
        left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"20240521120000_.log", "20240522120000_.log",
                                              "loomdesk_20240601.log"}));
}

struct LimitCase {
    std::optional<std::string> days, bytes;
    hours max_age;
    std::uintmax_t max_bytes;
};

TEST(LogRetention, LimitsComeFromTheSettings) {
    // An empty day count gives the default of 90, just like an unset one, but 0 is a limit of its
    // own. A bare size is in bytes, and M and G count in powers of two, so 2M is 2097152.
    for (const LimitCase& c :
         {LimitCase{std::nullopt, std::nullopt, days(90), std::uintmax_t{1} << 30},
          LimitCase{"30", "2M", days(30), 2u << 20}, LimitCase{"", "4096", days(90), 4096},
          LimitCase{"0", "1G", days(0), std::uintmax_t{1} << 30}}) {
        ScopedEnv d("LOOM_LOG_KEEP_DAYS", c.days);
        ScopedEnv b("LOOM_LOG_KEEP_BYTES", c.bytes);
        const LogLimits limits = log_limits();
        EXPECT_EQ(limits.max_age, c.max_age) << c.days.value_or("unset");
        EXPECT_EQ(limits.max_bytes, c.max_bytes) << c.bytes.value_or("unset");
    }
    // A unit after the day count, the suffix T and a negative size are refused rather than
    // replaced by the default.
    for (const auto& [name, value] :
         {std::pair{"LOOM_LOG_KEEP_DAYS", "90d"}, std::pair{"LOOM_LOG_KEEP_BYTES", "1T"},
          std::pair{"LOOM_LOG_KEEP_BYTES", "-5"}}) {
        ScopedEnv setting(name, std::string(value));
        try {
            log_limits();
            ADD_FAILURE() << name << "=" << value << " was taken";
        } catch (const KorvError& e) {
            // The message has to repeat the setting as name=value, so the operator can see which
            // variable to correct.
            EXPECT_NE(std::string(e.what()).find(std::string(name) + "=" + value),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
