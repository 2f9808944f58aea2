// Working copies of the data tree and the per-user places of a read-only install.
#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "core/tree_copy.h"
#include "core/user_places.h"
#include "core_test_util.h"

namespace fs = std::filesystem;
using core_test::read_file;

namespace {

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    core_test::write_file(path, text, 0644);
}

}  // namespace

TEST(TreeCopy, CopiesOnceAndRefreshesWhatTheSourceChanged) {
    core_test::TempDir dir;
    const fs::path source = dir.path() / "src", copy = dir.path() / "copy";
    const fs::path cfg = "chips/kr310/cfg.ini", loader = "chips/kr310/loader.bin";
    put(source / cfg, "1");
    put(source / loader, "placeholder");
    put(source / "utils/old.cfg", "o");
    korv_utils::ensure_tree_copy(source, copy);
    EXPECT_EQ(read_file(copy / cfg), "1");
    EXPECT_EQ(read_file(copy / loader), "placeholder");

    // A run's change to its copy and the user's own files stay while the source is unchanged.
    put(copy / cfg, "r");
    put(copy / "log/run.log", "l");
    put(copy / loader, "vendor");
    put(copy / "utils/jlink/libjlinkarm.so", "j");
    korv_utils::ensure_tree_copy(source, copy);
    EXPECT_EQ(read_file(copy / cfg), "r");

    // A package upgrade: a changed file with an older time (its build's), a dropped file.
    put(source / cfg, "22");
    fs::last_write_time(source / cfg, fs::last_write_time(source / cfg) - std::chrono::hours(48));
    fs::remove(source / "utils/old.cfg");
    korv_utils::ensure_tree_copy(source, copy);
    EXPECT_EQ(read_file(copy / cfg), "22");
    EXPECT_FALSE(fs::exists(copy / "utils/old.cfg"));
    EXPECT_EQ(read_file(copy / loader), "vendor");
    EXPECT_EQ(read_file(copy / "utils/jlink/libjlinkarm.so"), "j");
    EXPECT_EQ(read_file(copy / "log/run.log"), "l");
}

TEST(TreeCopy, AnInterruptedCopyIsRedone) {
    core_test::TempDir dir;
    const fs::path source = dir.path() / "src", copy = dir.path() / "copy";
    put(source / "chips/a.ini", "a");
    korv_utils::ensure_tree_copy(source, copy);
    fs::remove(copy / ".tree-copy");  // what a copy cut short leaves: no record
    put(copy / "chips/a.ini", "half");
    korv_utils::ensure_tree_copy(source, copy);
    EXPECT_EQ(read_file(copy / "chips/a.ini"), "a");
}

TEST(XdgHome, VariableWhenAbsoluteElseBelowTheHome) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/data", "/x/data"},
        {std::nullopt, "/home/u/.local/share"},
        {"", "/home/u/.local/share"},
        {"relative/data", "/home/u/.local/share"},
    };
    core_test::ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        core_test::ScopedEnv env("XDG_DATA_HOME", c.value);
        EXPECT_EQ(korv_utils::xdg_home("XDG_DATA_HOME", ".local/share"), fs::path(c.expected))
            << c.value.value_or("(unset)");
    }
}
