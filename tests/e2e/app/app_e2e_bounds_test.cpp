// LoomLine on inputs that name more than a chip holds or a file that never ends, and on runs
// whose failure must say what is wrong: each ends with an "Error:" line and its exit status,
// and nothing large is written under the data tree.
#include <functional>

#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;
using loomtest::partition_entry;
using loomtest::partition_table;
using loomtest::pattern;

// Larger than any file a refused run of these tests may leave in img_create (the production
// pack of a 4 KiB image and the loader configuration).
constexpr std::uintmax_t kSmall = 1 << 20;

class LoomLineBounds : public LoomTest {
  public:
    void SetUp() override {
        LoomTest::SetUp();
        start_chip({"--chip", "kr530"});
        fw = write("fw.bin", pattern(0x1000, 7));
    }
    // The largest file under chips/kr530/img_create (0 when there is none).
    std::uintmax_t largest_image_file() const {
        std::uintmax_t largest = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app_dir / "chips/kr530/img_create", ec)) {
            largest = std::max(largest, entry.file_size(ec));
        }
        return largest;
    }
    std::string fw;
};

struct Case {
    const char* name;
    std::function<std::vector<std::string>(LoomLineBounds&)> args;
    int status;
    std::string message;
};

TEST_F(LoomLineBounds, FarAddressesAndEndlessFilesAreRefusedBeforeAnyImageIsBuilt) {
    const auto write_at = [](const char* start) {
        return [start](LoomLineBounds& t) {
            return std::vector<std::string>{"--chipname", "kr530", "--write", "--flash",
                                            "--start",    start,   "--file",  t.fw};
        };
    };
    const std::vector<Case> cases = {
        // Inside the 32-bit address space: refused once the flash (4 MiB) is identified.
        {"beyond the flash", write_at("0x7FFFFFF0"), 1, "but it exceeds flash size 0x00400000"},
        {"beyond 4 GiB", write_at("0xFFFFFFF0"), 1,
         "ends at 0x100000FF0, beyond the 4 GiB flash address space"},
        {"far beyond 4 GiB", write_at("0x1FFFFFFFFF"), 1, "beyond the 4 GiB flash address space"},
        {"partition address",
         [](LoomLineBounds& t) {
             t.write("proj/pt.bin", partition_table({partition_entry("FW", 0xFFFFFFFF, 0x2000)}));
             t.write("proj/fw.bin", pattern(0x1000, 7));
             return std::vector<std::string>{
                 "--chipname", "kr530", "--config",
                 t.write_text("proj/flash.ini",
                              "[partition]\nfiledir = pt.bin\naddress = 0xE000\n"
                              "[FW]\nfiledir = fw.bin\naddress = @partition\n")};
         },
         1, "at 0xFFFFFFFF ends at 0x100000FFF, beyond the 4 GiB flash address space"},
        {"device as --file",
         [](LoomLineBounds&) {
             return std::vector<std::string>{"--chipname", "kr530", "--write", "--flash",
                                             "--start",    "0x0",   "--file",  "/dev/zero"};
         },
         1, "Error: The file /dev/zero is not a regular file"},
        {"device as filedir",
         [](LoomLineBounds& t) {
             return std::vector<std::string>{
                 "--chipname", "kr530", "--config",
                 t.write_text("proj/flash.ini", "[app]\nfiledir = /dev/zero\naddress = 0x0\n")};
         },
         1, "Error: The file /dev/zero is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(loomtest::ran(on_chip(c.args(*this)), c.status, c.message));
        EXPECT_LT(largest_image_file(), kSmall);
    }
}

TEST_F(LoomLineBounds, UnclearFailuresSayWhatIsWrong) {
    const auto efuse_run = [](std::size_t data, std::optional<std::size_t> mask) {
        return [data, mask](LoomLineBounds& t) {
            const auto path = t.write("efuse/efusedata.bin", pattern(data, 3));
            if (mask) {
                t.write("efuse/efusedata_mask.bin", Bytes(*mask, 0xFF));
            }
            return std::vector<std::string>{"--chipname", "kr530", "--efusefile", path};
        };
    };
    const std::vector<Case> cases = {
        {"no operation",
         [](LoomLineBounds&) {
             return std::vector<std::string>{"--chipname", "kr530"};
         },
         2, "Error: No operation is given"},
        {"erase mode 7",
         [](LoomLineBounds& t) {
             t.write("proj/fw.bin", pattern(0x1000, 7));
             return std::vector<std::string>{
                 "--chipname", "kr530", "--config",
                 t.write_text("proj/flash.ini",
                              "[cfg]\nerase = 7\n"
                              "[app]\nfiledir = fw.bin\naddress = 0x1000\n")};
         },
         1, "Error: The erase mode 7 is not 0 (no erase)"},
        {"efuse file of 513 bytes", efuse_run(513, std::nullopt), 1,
         "Error: The efuse image has 513 bytes, at most 512 fit"},
        {"efuse file of 10 MiB", efuse_run(10 << 20, std::nullopt), 1,
         "Error: The efuse image has 10481664 bytes, at most 512 fit"},
        {"mask shorter than the data", efuse_run(512, 3), 1,
         "has 3 bytes, fewer than the 512 bytes of the efuse image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(loomtest::ran(on_chip(c.args(*this)), c.status, c.message));
    }
}

// A flash whose JEDEC ID has no flash configuration gets no flash parameters: not on a fresh
// data tree, and not the ones an earlier run made for another flash.
TEST_F(LoomLineBounds, FlashWithoutConfigurationIsRefusedWithItsCode) {
    for (bool earlier_run : {false, true}) {
        SCOPED_TRACE(earlier_run ? "after a run on a known flash" : "fresh data tree");
        if (earlier_run) {
            start_chip({"--chip", "kr530"});
            ASSERT_TRUE(loomtest::ran(on_chip({"--chipname", "kr530", "--firmware", fw}), 0));
        }
        start_chip({"--chip", "kr530", "--jedec-id", "c84015"});
        const auto run = on_chip({"--chipname", "kr530", "--firmware", fw});
        EXPECT_TRUE(loomtest::ran(run, 1, "Error: The flash c84015 has no flash configuration"));
        EXPECT_TRUE(run.has("ErrorCode: 003D"));
    }
}

}  // namespace
