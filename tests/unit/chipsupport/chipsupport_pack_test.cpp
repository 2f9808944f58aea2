// The partition overlap check and the production pack, read back by unzip and Python's zipfile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "chipsupport/production_pack.h"
#include "chipsupport_test_util.h"
#include "core/korv_utils.h"

using namespace chipsupport;
namespace fs = std::filesystem;

namespace {

// An application directory of its own with a kr310 chip tree.
class ChipsupportPack : public ::testing::Test {
  protected:
    // Builds the smallest tree the tests below pack from. The variable is set first because
    // relative file names are resolved against that directory, and the global state is cleared
    // last so an error code left by an earlier test cannot satisfy a later check.
    void SetUp() override {
        ::setenv("LOOM_APP_DIR", app().c_str(), 1);
        // Both configuration texts are 17 bytes long (11 + 6 here, 16 + 1 below); the full listing
        // test relies on these sizes, so changing a text means changing that listing.
        cstest::write_text(chip() / "eflash_loader/eflash_loader_cfg.ini", "[LOAD_CFG]\nx = 1\n");
        cstest::write_text(chip() / "efuse_bootheader/efuse_bootheader_cfg.conf",
                           "[BOOTHEADER_CFG]\n");
        // The pack is written into this directory; without it compress_dir returns false, as the
        // failure test shows.
        fs::create_directories(chip() / "img_create");
        korv_utils::clear_global();
    }
    // The variable is process-wide and names a directory that is deleted with the fixture, so it
    // must not outlive the test.
    void TearDown() override { ::unsetenv("LOOM_APP_DIR"); }

    fs::path app() const { return dir.path(); }
    fs::path chip() const { return dir.path() / "chips/kr310"; }
    fs::path pack() const { return chip() / "img_create/whole_img.pack"; }

    // Returns the relative name it was given, not the full path, so a call can stand directly in
    // an argument list and also exercises the lookup under the application directory.
    std::string file(const std::string& rel, std::size_t size, std::uint8_t fill = 0xA5) {
        cstest::write_file(app() / rel, Bytes(size, fill));
        return rel;
    }

    // "name method size" per entry, one line each, as Python's zipfile sees them.
    std::string zip_listing() {
        const auto out = dir.path() / "listing.txt";
        // testzip() reads each entry and returns the name of the first one with a bad checksum, so
        // the assert turns damage into a nonzero exit status. Sorting by name keeps the expected
        // text independent of the order in the archive, and a compress_type of 0 means stored.
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
            "    print(i.filename, i.compress_type, i.file_size)\n";
        EXPECT_EQ(cstest::run_tool({"python3", "-c", script, pack().string()}, out), 0)
            << cstest::read_text(out);
        return cstest::read_text(out);
    }

    // The exit status is not checked: if the entry is missing, the text returned is whatever unzip
    // printed, since run_tool sends both output streams to the same file.
    std::string zip_entry(const std::string& name) {
        const auto out = dir.path() / "entry.txt";
        cstest::run_tool({"unzip", "-p", pack().string(), name}, out);
        return cstest::read_text(out);
    }

    // Holds the application tree as well as the tool output files, which lie outside the chip
    // directory and so stay out of the chip tree.
    cstest::TempDir dir;
};

struct OverlapCase {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> files;  // size, address
    bool ok;
};

TEST_F(ChipsupportPack, OverlapRule) {
    // Each file must end at or before the start of the next address: 0x0 + 0x1000 = 0x1000 just
    // touches, while 0x1001 bytes reach one byte into the second file. In the last row
    // 0xfffffffffffffff0 + 0x20 wraps to 0x10 in 64 bits, which would look like no overlap if the
    // sum were compared unchecked.
    const OverlapCase cases[] = {
        {"touching", {{0x1000, "0x0"}, {10, "0x1000"}}, true},
        {"one byte over", {{0x1001, "0x0"}, {10, "0x1000"}}, false},
        {"same address", {{1, "1000"}, {10, "0x1000"}}, false},
        {"empty file at same address", {{0, "0x1000"}, {10, "0x1000"}}, true},
        {"sorted by address", {{10, "0x2000"}, {0x2000, "0x0"}}, true},
        {"last file unbounded", {{10, "0x0"}, {0x100000, "0x10"}}, true},
        {"empty list", {}, true},
        {"end past the 64-bit top",
         {{0x20, "0xfffffffffffffff0"}, {10, "0xfffffffffffffff8"}},
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files, addrs;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // The names restart at f0.bin for each case, so the files of the previous case are
            // overwritten with the new sizes.
            files.push_back(file("fw/f" + std::to_string(i) + ".bin", c.files[i].first));
            addrs.push_back(c.files[i].second);
        }
        EXPECT_EQ(check_pt_file(files, addrs), c.ok) << c.what;
    }
}

TEST_F(ChipsupportPack, UnsizableFileFailsTheCheck) {
    // The missing file is followed by another one, so its size is needed to find its end; the
    // check then answers false instead of throwing.
    EXPECT_FALSE(check_pt_file({"fw/none.bin", file("fw/b.bin", 1)}, {"0x0", "0x1000"}));
    // With a single file there is nothing to overlap, yet the address is still parsed, and bad hex
    // throws.
    EXPECT_THROW(check_pt_file({file("fw/a.bin", 1)}, {"zz"}), KorvError);
}

TEST_F(ChipsupportPack, TwoFilesAndTheLoaderConfigurationAsStoredEntries) {
    // One name is relative and the other absolute, so both ways of naming a file go through the
    // same call.
    const std::string a = file("fw/app.bin", 0x1000, 0x11);
    const std::string b = (app() / file("fw/data.dtb", 300, 0x22)).string();  // absolute path
    ASSERT_TRUE(compress_dir("kr310", "img_create", false, {"0x0", "0x1000"}, {a, b}));

    const auto out = dir.path() / "unzip.txt";
    EXPECT_EQ(cstest::run_tool({"unzip", "-t", pack().string()}, out), 0) << cstest::read_text(out);
    // The whole listing is compared, so an extra entry fails too. The version text is 19 bytes: 10
    // for the date, a blank, and 8 for the time.
    EXPECT_EQ(zip_listing(),
              "kr310/eflash_loader/eflash_loader_cfg.ini 0 17\n"
              "kr310/efuse_bootheader/efuse_bootheader_cfg.conf 0 17\n"
              "kr310/img_create/app.bin 0 4096\n"
              "kr310/img_create/data.dtb 0 300\n"
              "kr310/version.txt 0 19\n");
    // regex_match must cover the whole entry, so a trailing line end would also fail.
    EXPECT_TRUE(std::regex_match(zip_entry("kr310/version.txt"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(zip_entry("kr310/img_create/data.dtb"), std::string(300, '\x22'));
    EXPECT_FALSE(fs::exists(chip() / "kr310")) << "staging directory left behind";
}

TEST_F(ChipsupportPack, OverlapWritesNoPackAndRecordsTheCode) {
    // Stands in for an earlier pack; finding it unchanged at the end proves that the overlap is
    // caught before the pack file is touched.
    cstest::write_text(pack(), "old pack");
    EXPECT_FALSE(compress_dir("kr310", "img_create", false, {"0x0", "0x1000"},
                              {file("fw/a.bin", 0x1001), file("fw/b.bin", 1)}));
    EXPECT_EQ(korv_utils::error_code_num(), "0082");
    EXPECT_EQ(cstest::read_text(pack()), "old pack");
}

TEST_F(ChipsupportPack, FilePlacementRules) {
    const std::string first = file("one/same.bin", 4, 0x01);
    // Both files share a base name but differ in content, so the bytes read back below tell which
    // copy ended up in the pack: the later one in the list.
    const std::string later = file("two/same.bin", 4, 0x02);
    const std::string efuse = file("chips/kr310/efuse_bootheader/efusedata.bin", 32);
    const std::string hex = file("fw/app.hex", 8);
    const std::string para = file("chips/kr310/flash/flash_para.bin", 8);
    // The addresses leave room for each size, for example 32 bytes at 0x20 end at 0x40, below
    // 0x100, so the overlap check passes and only placement is tested.
    ASSERT_TRUE(compress_dir("kr310", "img_create", false,
                             {"0x0", "0x10", "0x20", "0x100", "0x200"},
                             {first, later, efuse, hex, para}));
    const std::string listing = zip_listing();
    EXPECT_NE(listing.find("kr310/img_create/same.bin 0 4\n"), std::string::npos);
    EXPECT_EQ(zip_entry("kr310/img_create/same.bin"), std::string(4, '\x02'));
    EXPECT_NE(listing.find("kr310/efuse_bootheader/efusedata.bin 0 32\n"), std::string::npos);
    EXPECT_NE(listing.find("kr310/flash/flash_para.bin"), std::string::npos);
    // The listing is sorted, and both efuse_bootheader and flash come before img_create. Searching
    // from the first img_create onward therefore skips the permitted efusedata.bin and would find
    // only a second copy.
    EXPECT_EQ(listing.find("efusedata.bin", listing.find("img_create")), std::string::npos);
    EXPECT_EQ(listing.find("app.hex"), std::string::npos);
}

TEST_F(ChipsupportPack, EfuseFilesOnlyWithTheEfuseFlag) {
    const std::string data = file("chips/kr310/img_create/efusedata.bin", 16);
    const std::string mask = file("chips/kr310/img_create/efusedata_mask.bin", 16);
    // The efuse files are named here but the flag is off, which shows that the flag decides and
    // not the arguments.
    ASSERT_TRUE(compress_dir("kr310", "img_create", false, {}, {}, data, mask));
    // The shorter text matches the data and the mask file alike, but not the efuse_bootheader
    // directory.
    EXPECT_EQ(zip_listing().find("efusedata"), std::string::npos);
    ASSERT_TRUE(compress_dir("kr310", "img_create", true, {}, {}, data, mask));
    const std::string listing = zip_listing();
    EXPECT_NE(listing.find("kr310/img_create/efusedata.bin 0 16"), std::string::npos);
    EXPECT_NE(listing.find("kr310/img_create/efusedata_mask.bin 0 16"), std::string::npos);
}

// Efuse data may be key material: a pack that holds it is its owner's only, whether it replaces
// an earlier pack or is the first.
TEST_F(ChipsupportPack, APackWithEfuseDataIsOwnerOnly) {
    const std::string data = file("chips/kr310/img_create/efusedata.bin", 16);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so the result can be compared with 0600 directly.
    const auto mode = [this] {
        struct stat st {};
        EXPECT_EQ(::stat(pack().c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    // Makes an ordinary pack first, then widens its mode. A mode given when a file is created does
    // not alter one that already exists, so replacing a pack is a case of its own.
    ASSERT_TRUE(compress_dir("kr310", "img_create", false));
    ::chmod(pack().c_str(), 0644);
    ASSERT_TRUE(compress_dir("kr310", "img_create", true, {}, {}, data));
    EXPECT_EQ(mode(), 0600u);
    // Removing the pack makes the next call create the file anew, the second case.
    fs::remove(pack());
    ASSERT_TRUE(compress_dir("kr310", "img_create", true, {}, {}, data));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_NE(zip_listing().find("kr310/img_create/efusedata.bin 0 16"), std::string::npos);
}

TEST_F(ChipsupportPack, FailuresReturnFalseOrThrow) {
    // The last file is not sized by the check but cannot be copied.
    EXPECT_FALSE(compress_dir("kr310", "img_create", false, {"0x0"}, {"fw/missing.bin"}));
    EXPECT_FALSE(fs::exists(pack()));
    // A failed copy records a different code from the 0082 of an overlap.
    EXPECT_EQ(korv_utils::error_code_num(), "FFFF");
    // No pack directory: nothing written.
    fs::remove_all(chip() / "img_create");
    EXPECT_FALSE(compress_dir("kr310", "img_create"));
    fs::create_directories(chip() / "img_create");
    // A missing source directory throws, unlike the missing pack directory above, which returns
    // false; callers have to handle both.
    fs::remove_all(chip() / "efuse_bootheader");
    EXPECT_THROW(compress_dir("kr310", "img_create"), KorvError);
}

TEST_F(ChipsupportPack, AppendAddsAStoredEntry) {
    ASSERT_TRUE(compress_dir("kr310"));
    const std::string enc = file("chips/kr310/eflash_loader/eflash_loader_40m_encrypt.bin", 64);
    // The third argument is the name inside the archive and is independent of where the source
    // file lies.
    ASSERT_TRUE(pack_append_file(pack().string(), (app() / enc).string(),
                                 "kr310/eflash_loader/eflash_loader_40m_encrypt.bin"));
    const std::string listing = zip_listing();
    EXPECT_NE(listing.find("kr310/eflash_loader/eflash_loader_40m_encrypt.bin 0 64"),
              std::string::npos);
    // An entry from the first pack must still be listed, since appending must not replace the
    // earlier content.
    EXPECT_NE(listing.find("kr310/version.txt"), std::string::npos);
    EXPECT_FALSE(pack_append_file(pack().string(), (app() / "none.bin").string(), "x"));
}

}  // namespace
