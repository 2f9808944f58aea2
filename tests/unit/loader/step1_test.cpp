// Step 1: the loader configuration, the firmware list checks, the whole-flash image, the
// write-backs and the build-only run, in a temporary application directory.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/korv_crypto.h"
#include "core/kv_config_parser.h"
#include "loader/loader_util.h"
#include "loader_fixture.h"

namespace fs = std::filesystem;

// Checks step 1 from the outside: a test fills in the request, calls run() and then looks at the
// result, the captured log lines, the recorded error code or the files written below chips/kr310.
// Each test works on its own copy of the kr310 data tree, and LOOM_APP_DIR points the loader at
// that copy, so a test may edit or delete the configuration freely. The driver is built inside
// run(), so changes to the request or to the configuration have to be made before that call.
class Step1Test : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        app = fs::temp_directory_path() / ("loader_step1_" + std::to_string(::getpid()));
        // The name holds only the process id, so a directory left by an earlier process with the
        // same id is cleared first; fs::copy throws when a target file already exists.
        fs::remove_all(app);
        fs::path src = fs::path(LOOM_LOADER_SOURCE_DIR) / "data";
        fs::create_directories(app / "chips");
        fs::copy(src / "chips" / "kr310", app / "chips" / "kr310", fs::copy_options::recursive);
        ::setenv("LOOM_APP_DIR", app.c_str(), 1);
        // Every case names the same port: its device lock must be the case's own, or cases
        // running side by side would refuse each other.
        ::setenv("XDG_RUNTIME_DIR", app.c_str(), 1);
        request.interface_kind = InterfaceKind::Uart;
        request.chip_name = "kr310";
        request.port = "/dev/null";
        request.crystal = "40m";
        // With build set and no link opened, /dev/null is enough as the port.
        request.build = true;
    }
    void TearDown() override {
        ::unsetenv("LOOM_APP_DIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(app);
        LoaderTest::TearDown();
    }
    std::string file(const std::string& name, const Bytes& data) {
        loader::write_file(app / name, data);
        return (app / name).string();
    }
    // Keeps the address both as a parsed number and as the text given, so 0x2000 and 2000 compare
    // equal while messages can still show the caller's spelling.
    void add(const std::string& name, const std::string& addr, const std::string& path) {
        request.files.push_back({name, loader::parse_hex(addr), addr, path});
    }
    // Makes a new driver from the current request on each call, so a test can change the request
    // and run again, as the empty image test does.
    RunResult run() {
        driver = make("kr310", request, false);
        return driver->run_step1_load_config();
    }
    fs::path ini() const { return app / "chips/kr310/eflash_loader/eflash_loader_cfg.ini"; }
    fs::path app;
    LoaderRequest request;
};

TEST_F(Step1Test, BuildOnlyRunEndsOverWithoutALink) {
    add("app", "0x0", file("a.bin", Bytes(16, 1)));
    add("data", "0x100", file("b.bin", Bytes(16, 2)));
    request.write = request.flash = true;
    RunResult r = run();
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.content, RunResult::Content::Over);
    EXPECT_FALSE(driver->session().is_open());
    Bytes image = loader::read_file(app / "chips/kr310/img_create/whole_flash_data.bin");
    // The last file starts at 0x100 and holds 16 bytes, so the image ends at 0x110. The gap from
    // 0x10 to 0xFF is filled with 0xFF, and both of its ends are checked.
    ASSERT_EQ(image.size(), 0x110u);
    EXPECT_EQ(image[0x10], 0xFF);
    EXPECT_EQ(image[0xFF], 0xFF);
    EXPECT_EQ(image[0x100], 2);
    Bytes hashed = loader::read_file(app / "chips/kr310/img_create/whole_flash_data.bin.hash");
    // The .hash file is the same image followed by its 32-byte SHA-256 digest, 0x130 bytes in all.
    ASSERT_EQ(hashed.size(), 0x110u + 32);
    EXPECT_EQ(Bytes(hashed.begin(), hashed.begin() + 0x110), image);
    EXPECT_EQ(Bytes(hashed.begin() + 0x110, hashed.end()),
              korv_utils::img_create_sha256_data(image));
    // Step 1 writes the list back with addresses in hex without the 0x prefix and with paths
    // relative to the application directory. The files were given from its top level, yet the list
    // names them under img_create.
    KVConfigParser cfg;
    cfg.read(ini());
    EXPECT_EQ(cfg.get("FLASH_CFG", "address"), "0 100");
    EXPECT_EQ(cfg.get("FLASH_CFG", "file"),
              "chips/kr310/img_create/a.bin chips/kr310/img_create/b.bin");
    EXPECT_TRUE(fs::exists(app / "chips/kr310/img_create/whole_img.pack"));
    EXPECT_EQ(driver->settings().eflash_loader_file,
              (app / "chips/kr310/eflash_loader/eflash_loader_40m.bin").string());
}

// Both texts parse to 0x2000, so the clash is found on the number. The message names the later
// entry and quotes its own spelling, without the prefix.
TEST_F(Step1Test, SameAddressInTwoSpellingsFails) {
    add("one", "0x2000", file("a.bin", Bytes(4, 1)));
    add("two", "2000", file("b.bin", Bytes(4, 1)));
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("Error: two has same addresse 2000 with one!"));
}

// The first file is 0x1001 = 4097 bytes, but the next one starts 0x1000 = 4096 bytes after it, so
// it is too long by a single byte.
TEST_F(Step1Test, FileLongerThanTheGapFails) {
    add("one", "0x0", file("a.bin", Bytes(0x1001, 1)));
    add("two", "0x1000", file("b.bin", Bytes(4, 1)));
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("Error: path: " + (app / "a.bin").string() + "  size: 4097  range: 4096"));
    EXPECT_TRUE(logged("Error: The file size exceeds the address space size"));
}

// An empty image, first, in the middle or last, is refused by name before a link exists: its
// erase range would end at its start address minus one.
TEST_F(Step1Test, EmptyImageIsRefusedBeforeTheChipIsReached) {
    for (const char* empty_at : {"0x0", "0x100", "0x200"}) {
        SCOPED_TRACE(empty_at);
        // The fixture's state lasts through all three rounds: entries left from the round before
        // would repeat the same addresses, and old log lines could satisfy a later check.
        request.files.clear();
        log.clear();
        for (const char* addr : {"0x0", "0x100", "0x200"}) {
            const bool empty = std::string(addr) == empty_at;
            add(addr, addr, file(std::string(addr) + ".bin", Bytes(empty ? 0 : 16, 1)));
        }
        request.write = request.flash = true;
        EXPECT_FALSE(run().result);
        EXPECT_TRUE(logged("Error: The image file " + (app / empty_at).string() +
                           ".bin is empty: there is nothing to write"));
    }
}

TEST_F(Step1Test, MissingRequiredKeyFailsWith000BNamingIt) {
    fs::path conf = app / "chips/kr310/eflash_loader/eflash_loader_cfg.conf";
    std::string text;
    {
        // Copies the configuration without its tx_size line. The inner block closes the input
        // stream before the same file is opened for writing.
        std::ifstream in(conf);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("tx_size")) {
                text += line + "\n";
            }
        }
    }
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before run() reads it.
    std::ofstream(conf) << text;
    RunResult r = run();
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.content, RunResult::Content::Failed);
    EXPECT_EQ(korv_utils::error_code_num(), "000B");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("tx_size") != std::string::npos && l.starts_with("Error:");
    }));
}

TEST_F(Step1Test, SkipRangesConflictWithChipErase) {
    request.erase_mode = EraseMode::WholeChip;
    // Reads as a start and a length: 0x10000 to 0x10FFF must stay untouched, which erasing the
    // whole chip cannot respect.
    parse_skip_ranges("0x10000,0x1000;", request);
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("Error: The skip mode can not set flash chiperase"));
    EXPECT_EQ(korv_utils::error_code_num(), "0044");
}

// The default text still leaves one entry, of length 0, in skip_len. The conflict therefore
// depends on a range that has a length, not on the list being non-empty.
TEST_F(Step1Test, DefaultSkipTextIsNoConflict) {
    request.erase_mode = EraseMode::WholeChip;
    parse_skip_ranges("0x0, 0x0", request);
    EXPECT_TRUE(run().result);
    EXPECT_EQ(driver->settings().skip_len, (std::vector<std::int64_t>{0}));
}

TEST_F(Step1Test, CrystalTextNamesTheLoaderFile) {
    // The text is lowered and its dot becomes a p: 38.4M gives 38p4m. The outcome of run() is not
    // looked at here, only the chosen file name.
    request.crystal = "38.4M";
    run();
    EXPECT_EQ(fs::path(driver->settings().eflash_loader_file).filename(),
              "eflash_loader_38p4m.bin");
}

TEST_F(Step1Test, MissingConfigurationFails000B) {
    fs::remove(app / "chips/kr310/eflash_loader/eflash_loader_cfg.conf");
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("Config file is not found"));
    EXPECT_EQ(korv_utils::error_code_num(), "000B");
}

TEST_F(Step1Test, MissingFirmwareFileFailsWithItsName) {
    add("one", "0x0", (app / "nowhere.bin").string());
    // The second file exists, so the failure can only come from the first entry.
    add("two", "0x1000", file("b.bin", Bytes(4, 1)));
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("Error: The file " + (app / "nowhere.bin").string() + " is not found"));
}

// A name no link serves reaches step 1 without a kind and is refused by that name.
TEST_F(Step1Test, InterfaceWithoutAKindIsRefusedByItsName) {
    request.interface_kind.reset();
    request.interface = "SerialWire";
    // A build-only run ends without a link, so build is turned off to make the interface matter.
    // The message shows the name in lower case.
    request.build = false;
    EXPECT_FALSE(run().result);
    EXPECT_TRUE(logged("serialwire is not supported"));
}
