// The keys file: location, owner-only permission rule, lookups and their error messages.
#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "core/korv_keys.h"
#include "core_test_util.h"

namespace {

// Tests the keys file reader on real files in a temporary directory. The fixture points
// LOOM_KEYS_FILE at a path there without creating the file, so each test writes the content and
// mode it needs, and one that writes nothing sees a missing file. error_of turns a KorvError into
// its text and gives an empty string when nothing is thrown, so a search for an expected phrase
// then fails.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const KorvError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

class KeysFile : public ::testing::Test {
  protected:
    // The members build on one another in this order: the path needs the directory, and the
    // variable needs the path.
    core_test::TempDir _dir;
    std::filesystem::path _keys = _dir.path() / "keys.toml";
    core_test::ScopedEnv _env{"LOOM_KEYS_FILE", _keys.string()};
};

TEST_F(KeysFile, PathFromEnvElseApplicationDirectory) {
    EXPECT_EQ(korv_keys::keys_file_path(), _keys);
    // The fixture has LOOM_KEYS_FILE set, so it has to be taken away before LOOM_APP_DIR can
    // decide the path.
    core_test::ScopedEnv no_file("LOOM_KEYS_FILE", std::nullopt);
    core_test::ScopedEnv app("LOOM_APP_DIR", _dir.path().string());
    EXPECT_EQ(korv_keys::keys_file_path(), _dir.path() / "keys.toml");
}

TEST_F(KeysFile, MissingFileMeansNoKey) {
    // For a missing file get gives no value, while require turns the same case into an error that
    // names both the entry and the file.
    EXPECT_FALSE(korv_keys::get("efuse_key"));
    std::string what = error_of([] { korv_keys::require("efuse_key"); });
    EXPECT_NE(what.find("efuse_key is not set in " + _keys.string()), std::string::npos) << what;
}

TEST_F(KeysFile, LooksUpNamedEntries) {
    core_test::write_file(_keys,
                          "# operator keys\n"
                          "efuse_key = \"00112233445566778899aabbccddeeff\"\n"
                          "efuse_data_private_key = \"pem/efuse_rsa.pem\"\n"
                          "root_public_key = \"/etc/loom/root.pem\"\n");
    EXPECT_EQ(korv_keys::get("efuse_key"), "00112233445566778899aabbccddeeff");
    EXPECT_FALSE(korv_keys::get("efuse_iv"));
    // The second argument counts bytes, not digits: 32 hex digits give 16 bytes.
    EXPECT_EQ(korv_keys::require_bytes("efuse_key", 16).size(), 16u);
    // A relative path is taken from the folder of the keys file, not from the working directory.
    // The absolute path on the next line stays as it is.
    EXPECT_EQ(korv_keys::get_path("efuse_data_private_key"), _dir.path() / "pem/efuse_rsa.pem");
    EXPECT_EQ(korv_keys::get_path("root_public_key"), std::filesystem::path("/etc/loom/root.pem"));
    EXPECT_FALSE(korv_keys::get_path("nothing"));
}

TEST_F(KeysFile, RefusedWhenGroupOrOthersHaveAccess) {
    // One bit is enough for a refusal: group read in 0640, others read in 0604, group write in
    // 0620 and others write in 0602.
    for (mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
        SCOPED_TRACE(mode);
        core_test::write_file(_keys, "efuse_key = \"00112233445566778899aabbccddeeff\"\n", mode);
        std::string what = error_of([] { korv_keys::get("efuse_key"); });
        EXPECT_NE(what.find("accessible by group or others"), std::string::npos) << what;
        EXPECT_NE(what.find("chmod 600"), std::string::npos) << what;
    }
    // The rule looks at group and others only, so a file that even its owner cannot write is
    // accepted.
    core_test::write_file(_keys, "efuse_key = \"00112233445566778899aabbccddeeff\"\n", 0400);
    EXPECT_TRUE(korv_keys::get("efuse_key"));
}

TEST_F(KeysFile, BadContentGivesClearErrorsWithoutValues) {
    struct {
        const char* content;
        const char* name;
        const char* expected;
    } cases[] = {
        {"efuse_key = \"0011\nbroken", "efuse_key", "is not valid TOML (line 1"},
        {"efuse_key = 1234", "efuse_key", "must be a text"},
        {"efuse_key = \"00112233445566778899aabbccddee\"", "efuse_key", "must be 32 hex digits"},
        {"efuse_key = \"zz112233445566778899aabbccddeeff\"", "efuse_key", "must be 32 hex digits"},
    };
    // The last two rows fail for different reasons under one message: the third has 30 digits, the
    // fourth has 32 characters of which two are not hex digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        core_test::write_file(_keys, c.content);
        std::string what = error_of([&] { korv_keys::require_bytes(c.name, 16); });
        EXPECT_NE(what.find(c.expected), std::string::npos) << what;
        // The last two values contain 112233, so this finds a message that quotes the key it
        // refuses.
        EXPECT_EQ(what.find("112233"), std::string::npos) << what;
    }
}

// A keys path that names a directory is a mistake in the setting, not a file without the key.
TEST_F(KeysFile, DirectoryInPlaceOfTheFileIsNamedAsSuch) {
    // 0755 would also break the rule on group and others, yet the message must speak of a
    // directory, so that check has to come before the one on permissions.
    for (mode_t mode : {0700, 0755}) {
        SCOPED_TRACE(mode);
        std::filesystem::create_directory(_keys);
        std::filesystem::permissions(_keys, static_cast<std::filesystem::perms>(mode));
        std::string what = error_of([] { korv_keys::require("efuse_key"); });
        EXPECT_NE(what.find("keys file " + _keys.string() + " is a directory"), std::string::npos)
            << what;
        std::filesystem::remove(_keys);
    }
}
