// LoomLine --verify-only: the flash compared with the files a write would program, for each way
// of naming them, against a chip whose flash holds them or differs in one byte at 0x48010.
#include "support/loom_harness.h"

namespace fs = std::filesystem;

namespace {

using loomtest::LoomTest;
using loomtest::pattern;

constexpr std::size_t kFlashSize = 0x400000;  // korvsim's default JEDEC ID: 4 MiB
constexpr std::size_t kChanged = 0x48010;

// The files of one way of naming them: how LoomLine is told, and where they lie in the flash.
struct Source {
    const char* name;
    std::vector<std::string> (*args)(LoomTest& t);
};

const Bytes& boot_image() {
    static const Bytes image = pattern(0x1800, 2);
    return image;
}
const Bytes& app_image() {
    static const Bytes image = pattern(0x9345, 3);  // 0x40000 up to 0x49344: holds 0x48010
    return image;
}

const Source kSources[] = {
    {"firmware",
     [](LoomTest& t) -> std::vector<std::string> {
         const Bytes whole = loomtest::flash_holding(0x40000 + app_image().size(),
                                                     {{0, boot_image()}, {0x40000, app_image()}});
         return {"--firmware", t.write("fw.bin", whole)};
     }},
    {"pairs",
     [](LoomTest& t) -> std::vector<std::string> {
         return {"write_flash_files", "0x0", t.write("boot.bin", boot_image()), "0x40000",
                 t.write("app.bin", app_image())};
     }},
    {"config",
     [](LoomTest& t) -> std::vector<std::string> {
         t.write("proj/boot.bin", boot_image());
         t.write("proj/app.bin", app_image());
         return {"--config", t.write_text("proj/flash.ini",
                                          "[cfg]\nerase = 2\n"
                                          "[boot]\nfiledir = boot.bin\naddress = 0x0\n"
                                          "[app]\nfiledir = app.bin\naddress = 0x40000\n")};
     }},
};

void PrintTo(const Source& source, std::ostream* out) {
    *out << source.name;
}

class LoomLineVerifyOnly : public LoomTest, public ::testing::WithParamInterface<Source> {
  protected:
    // korvsim for kr530 whose flash holds the two images, with the byte at kChanged inverted
    // when `changed`.
    void start_with_flash(bool changed) {
        Bytes flash =
            loomtest::flash_holding(kFlashSize, {{0, boot_image()}, {0x40000, app_image()}});
        if (changed) {
            flash[kChanged] ^= 0xFF;
        }
        const std::string name = changed ? "changed" : "equal";
        frames = work_dir / ("frames_" + name + ".log");
        start_chip({"--chip", "kr530", "--flash-file", write("flash_" + name + ".bin", flash),
                    "--log", frames.string()});
    }
    loomtest::LoomLineResult verify() {
        auto args = GetParam().args(*this);
        args.insert(args.begin(), {"--chipname", "kr530", "--verify-only"});
        return on_chip(args);
    }
    // Frames that would change the flash.
    int changing_frames() const {
        int n = 0;
        for (const char* cmd : {"flash_erase", "flash_chiperase", "flash_write",
                                "flash_decompress_write", "flash_write_check"}) {
            n += frame_count(frames, cmd);
        }
        return n;
    }
    // The loader configuration file, or the template a run makes it from while it is missing.
    Bytes loader_cfg() const {
        std::error_code ec;
        const auto ini = app_dir / "chips/kr530/eflash_loader/eflash_loader_cfg.ini";
        return read(fs::exists(ini, ec) ? ini : ini.parent_path() / "eflash_loader_cfg.conf");
    }

    fs::path frames;
};

TEST_P(LoomLineVerifyOnly, EqualFlashPassesAndDifferingSectorIsNamed) {
    const Bytes cfg_before = loader_cfg();
    start_with_flash(false);
    auto run = verify();
    ASSERT_TRUE(loomtest::ran(run, 0, "Flash verification succeeded"));
    EXPECT_EQ(changing_frames(), 0);
    EXPECT_GT(frame_count(frames, "flash_xip_readSha"), 0);
    EXPECT_EQ(flash(0x40000, app_image().size()), app_image());
    // The record of the last programming run stays as it was.
    EXPECT_EQ(loader_cfg(), cfg_before);
    EXPECT_FALSE(fs::exists(app_dir / "chips/kr530/img_create/whole_img.pack"));
    EXPECT_FALSE(fs::exists(app_dir / "chips/kr530/img_create/whole_flash_data.bin"));

    start_with_flash(true);
    run = verify();
    ASSERT_TRUE(
        loomtest::ran(run, 1, "Error: The flash differs from the files in 0x48000-0x48FFF"));
    EXPECT_TRUE(run.has("The first differing sector is 0x48000-0x48FFF")) << run.log;
    EXPECT_TRUE(run.has("ErrorCode: 003E")) << run.log;
    EXPECT_EQ(changing_frames(), 0);
    EXPECT_EQ(flash(kChanged, 1), Bytes{static_cast<std::uint8_t>(app_image()[0x8010] ^ 0xFF)});
}

INSTANTIATE_TEST_SUITE_P(Sources, LoomLineVerifyOnly, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

class LoomLineVerifyOnlyUsage : public LoomTest {};

TEST_F(LoomLineVerifyOnlyUsage, NeedsTheFilesOfAWrite) {
    const auto run = loomline({"--port", "/dev/null", "--chipname", "kr530", "--verify-only",
                               "--read", "--flash", "--file", "out.bin"});
    EXPECT_TRUE(loomtest::ran(run, 2, "Error: --verify-only compares the flash with the files"));
}

}  // namespace
