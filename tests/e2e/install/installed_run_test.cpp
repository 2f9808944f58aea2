// LoomLine installed as the package installs it (cmake --install of this build) into a tree that
// the user cannot write, run as an ordinary user against korvsim: the user's working copy of the
// data tree and the log folder appear in the XDG places, nothing is written into the install, and
// a second run reuses the working copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "core/process_runner.h"
#include "support/loom_harness.h"

namespace fs = std::filesystem;
using loomtest::ran;

namespace {

// The unprivileged user that runs LoomLine when the tests run as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

using Listing = std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>>;

Listing list_tree(const fs::path& root) {
    Listing listing;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const bool file = entry.is_regular_file();
        listing[entry.path().string()] = {entry.symlink_status().type() == fs::file_type::symlink
                                              ? fs::file_time_type{}
                                              : entry.last_write_time(),
                                          file ? entry.file_size() : 0};
    }
    return listing;
}

void make_accessible(const fs::path& path, fs::perms perms) {
    fs::permissions(path, perms, fs::perm_options::add);
}

class InstalledRun : public loomtest::LoomTest {
  protected:
    void SetUp() override {
        const ProcessOutput installed =
            run_process(LOOM_CMAKE_COMMAND, {LOOM_CMAKE_COMMAND, "--install", LOOM_BUILD_DIR,
                                             "--prefix", (_root / "usr").string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        make_accessible(_root, fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(home);
        if (geteuid() == 0) {
            ASSERT_EQ(::chown(home.c_str(), kNobody, kNogroup), 0);
            launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        } else {
            // The owner could write the install: it is made read-only instead.
            for (const auto& entry : fs::recursive_directory_iterator(_root / "usr")) {
                if (entry.is_directory() && !entry.is_symlink()) {
                    fs::permissions(
                        entry.path(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
                }
            }
        }
        launcher.insert(launcher.end(), {"/usr/bin/env", "-i", "HOME=" + home.string(),
                                         "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                launcher.push_back(std::string(name) + "=" + value);
            }
        }
        loomline_program = _root / "usr" / "bin" / "LoomLine";
        start_chip({"--chip", "kr530"});
        // korvsim's folder and pseudo-terminal belong to the test's user.
        make_accessible(sim->dir(), fs::perms::others_exec);
        make_accessible(fs::canonical(sim->port()),
                        fs::perms::others_read | fs::perms::others_write);
        firmware = write_home("fw.bin", loomtest::pattern(0x3000, 20));
        installed_before = list_tree(_root / "usr");
    }

    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(_root, ec)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(_root, ec);
    }

    std::string write_home(const std::string& name, const Bytes& data) const {
        const std::string path = loomtest::write_file(home / name, data);
        make_accessible(path, fs::perms::others_read);
        return path;
    }

    // Checks one user's places after a successful run: the working copy (with the placeholder
    // loaders the build made), the log folder with the daily log, neither writable by others,
    // and the install untouched.
    void expect_user_places(const fs::path& data, const fs::path& log) {
        EXPECT_TRUE(
            fs::exists(data / "chips" / "kr530" / "eflash_loader" / "eflash_loader_auto.bin"));
        EXPECT_TRUE(fs::exists(data / "utils" / "openocd"));
        bool daily = false;
        for (const auto& entry : fs::directory_iterator(log)) {
            daily = daily || entry.path().filename().string().starts_with("loomdesk_");
        }
        EXPECT_TRUE(daily) << "no daily log in " << log;
        for (const fs::path& dir : {data, log}) {
            EXPECT_EQ(fs::status(dir).permissions() & fs::perms::others_write, fs::perms::none)
                << dir;
            struct stat st {};
            ASSERT_EQ(::stat(dir.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, geteuid() == 0 ? kNobody : geteuid()) << dir;
        }
        EXPECT_EQ(list_tree(_root / "usr"), installed_before) << "the run wrote into the install";
    }

    std::vector<std::string> write_args() const {
        return {"--chipname", "kr530", "--write", "--flash", "--start", "0x0", "--file", firmware};
    }

    const fs::path _root = loomtest::make_temp_dir("installed");
    const fs::path home = _root / "home";
    std::string firmware;
    Listing installed_before;
};

TEST_F(InstalledRun, WorksInTheDefaultXdgPlacesAndReusesItsCopy) {
    ASSERT_TRUE(ran(on_chip(write_args()), 0, "All programming completed successfully"));
    const fs::path data = home / ".local/share/loom", log = home / ".local/state/loom";
    expect_user_places(data, log);
    EXPECT_EQ(flash(0, 0x3000), loomtest::pattern(0x3000, 20));

    // The second run keeps the copy as the first left it.
    const fs::path mine = data / "chips" / "kr530" / "eflash_loader" / "vendor_loader.bin";
    loomtest::write_file(mine, {1, 2, 3});
    const auto stamp_time = fs::last_write_time(data / ".tree-copy");
    ASSERT_TRUE(ran(on_chip(write_args()), 0, "All programming completed successfully"));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_EQ(fs::last_write_time(data / ".tree-copy"), stamp_time);
    EXPECT_EQ(list_tree(_root / "usr"), installed_before);
}

TEST_F(InstalledRun, FollowsTheXdgVariables) {
    launcher.insert(launcher.end(), {"XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_STATE_HOME=" + (home / "state").string()});
    const std::string out = (home / "back.bin").string();
    ASSERT_TRUE(ran(on_chip({"--chipname", "kr530", "--read", "--flash", "--start", "0x0", "--len",
                             "0x100", "--file", out}),
                    0, "All programming completed successfully"));
    expect_user_places(home / "data" / "loom", home / "state" / "loom");
    EXPECT_FALSE(fs::exists(home / ".local"));
}

}  // namespace
