// Application directory, open_file, atomic replacement, separators and host names.
#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core_test_util.h"

using namespace korv_utils;

// Checks how the application folder is chosen and how relative paths resolve against it, then the
// file helpers, the separator and system name conversions and the configuration update. The
// variable is read on each call, so it can change between two calls within one test. Tests that
// touch files point it at a temporary folder or use full paths.
TEST(AppPath, EnvOverridesExecutableDirectory) {
    core_test::ScopedEnv unset("LOOM_APP_DIR", std::nullopt);
    auto exe_dir = app_path();
    // The folder is recognised by the test program itself, so this name must match the built
    // executable.
    EXPECT_TRUE(std::filesystem::exists(exe_dir / "core_paths_test")) << exe_dir;
    // Nested on purpose: the scopes end in reverse order, first back to unset, then to the value
    // from before the test.
    core_test::ScopedEnv set("LOOM_APP_DIR", "/opt/loom");
    EXPECT_EQ(app_path(), std::filesystem::path("/opt/loom"));
    EXPECT_EQ(chip_path(), std::filesystem::path("/opt/loom/chips"));
    EXPECT_EQ(resolve_app_path("log/x.log"), std::filesystem::path("/opt/loom/log/x.log"));
    EXPECT_EQ(resolve_app_path("/tmp/x"), std::filesystem::path("/tmp/x"));
}

TEST(OpenFile, RelativeToAppDirAndModes) {
    core_test::TempDir dir;
    core_test::ScopedEnv env("LOOM_APP_DIR", dir.path().string());
    {
        // The inner block closes the stream, so its data is on disk before the file is opened
        // again.
        auto out = open_file("data.bin", "wb");
        out << "abc";
    }
    {
        auto out = open_file("data.bin", "ab");
        out << "def";
    }
    EXPECT_EQ(core_test::read_file(dir.path() / "data.bin"), "abcdef");
    auto in = open_file(dir.path() / "data.bin");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "abcdef");
    EXPECT_THROW(open_file("missing.bin"), KorvError);
    // The file exists by now, so it is the unknown mode that is refused.
    EXPECT_THROW(open_file("data.bin", "q"), KorvError);
}

TEST(WriteFileAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
    core_test::TempDir dir;
    auto path = dir.path() / "out.txt";
    // Longer than the new text, so any remains of the old content would show up after it.
    core_test::write_file(path, "old content that is longer");
    write_file_atomic(path, "new");
    EXPECT_EQ(core_test::read_file(path), "new");
    // One entry in the folder means that only the target is left and the temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              1);
    EXPECT_THROW(write_file_atomic(dir.path() / "no/such/dir/f", "x"), KorvError);
}

TEST(ConvertPath, OtherSystemsSeparatorReplaced) {
    struct {
        const char* path;
        const char* system;
        const char* expected;
    } cases[] = {
        {"chips/kr310/eflash_loader", "Windows", "chips\\kr310\\eflash_loader"},
        {"chips\\kr310\\a.bin", "Linux", "chips/kr310/a.bin"},
        {"chips\\kr310/a.bin", "Darwin", "chips/kr310/a.bin"},
        {"", "linux", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_path(c.path, c.system), c.expected) << c.path;
    }
    // Without a system name the running system decides, so this line expects one that uses forward
    // slashes.
    EXPECT_EQ(convert_path("a\\b"), "a/b");
}

TEST(SysType, SystemAndMachine) {
    // On Windows the bit width matters besides the machine name: AMD64 with 32 bits gives x86. An
    // empty machine leaves out the underscore too.
    struct {
        const char* system;
        const char* machine;
        int bits;
        const char* expected;
    } cases[] = {
        {"Linux", "x86_64", 64, "linux_x86_64"},
        {"Darwin", "arm64", 64, "darwin_arm64"},
        {"Windows", "AMD64", 64, "windows_amd64"},
        {"Windows", "AMD64", 32, "windows_x86"},
        {"Linux", "", 64, "linux"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_sys_type(c.system, c.machine, c.bits), c.expected);
    }
    // rfind from position 0 can only match at the start, which makes it a prefix test.
    EXPECT_EQ(get_sys_type().rfind("linux_", 0), 0u);
}

TEST(UpdateCfg, OnlyExistingKeys) {
    KVConfigParser cfg;
    cfg.read_string("[LOAD_CFG]\nspeed = 115200\n");
    update_cfg(cfg, "LOAD_CFG", "speed", 2000000);
    // An unknown key and, below, an unknown section are skipped without an error, and neither is
    // added to the text.
    update_cfg(cfg, "LOAD_CFG", "missing", 1);
    update_cfg(cfg, "NOPE", "speed", 1);
    EXPECT_EQ(cfg.to_string(), "[LOAD_CFG]\nspeed = 2000000\n");
}
