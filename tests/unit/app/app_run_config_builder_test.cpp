// The run configuration of a command-line run: file entries, partition placement, path
// variables, wildcards, address ranges, efuse masks and the default port.
#include <sstream>

#include "app/cmd/cmd_parser.h"
#include "app/cmd/main_class.h"
#include "app_test_dir.h"

namespace {

// One partition table entry: 9 bytes of name, then slot 0/1 addresses and slot 0/1 sizes.
Bytes partition_entry(const std::string& name, std::uint32_t addr, std::uint32_t size) {
    Bytes entry(name.begin(), name.end());
    // Pads the name with zero bytes to nine; a longer name would be cut.
    entry.resize(9, 0);
    // Slot 1 lies 0x100000 above slot 0, and both slots have the same size. The four numbers fill
    // bytes 9 to 24, which makes an entry 25 bytes long.
    for (std::uint32_t v : {addr, addr + 0x100000u, size, size}) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x2000 is stored as 00 20 00 00.
            entry.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return entry;
}

Bytes table_of(const std::vector<Bytes>& entries) {
    // A two-byte header, so the first entry starts at offset 2 and its slot 0 address at offset
    // 11.
    Bytes table = {'P', 'T'};
    for (const auto& e : entries) {
        table.insert(table.end(), e.begin(), e.end());
    }
    return table;
}

// Takes the words of a command line through the real parser and the configuration builder, then
// looks at the configuration, the parsed arguments and the log. Relative names in the tests
// resolve inside the temporary folder.
class AppRunConfigBuilder : public AppTestDir {
  protected:
    // An empty result means that the builder refused the configuration. A parser that wants to end
    // the program fails the test here, with its error text.
    std::optional<RunConfig> build(std::vector<std::string> words) {
        std::ostringstream out, err;
        auto parsed = parse_command_line(words, out, err);
        EXPECT_FALSE(parsed.exit_status) << err.str();
        // Kept in the fixture because get_value also changes the arguments, for instance by
        // turning on write. Each call replaces them, so nothing carries over from an earlier
        // build.
        args = parsed.args;
        return main_class.get_value(args);
    }
    // Returns the first entry of that name, or null if there is none. The pointer leads into
    // config.files and is valid only while that vector is unchanged.
    static const RunFileEntry* entry(const RunConfig& config, const std::string& name) {
        for (const auto& e : config.files) {
            if (e.name == name) {
                return &e;
            }
        }
        return nullptr;
    }

    // An explicit empty port list keeps the serial ports of the test machine out of the results.
    MainClass main_class{std::vector<SerialPortInfo>{}};
    CmdArgs args;
};

TEST_F(AppRunConfigBuilder, ChipNamesAreCaseInsensitiveAndUnknownOnesRefused) {
    for (const char* name : {"kr530mx", "KR530MX", "Kr530Mx"}) {
        auto config = build({"--chipname", name});
        ASSERT_TRUE(config);
        EXPECT_EQ(config->param.chip_name, "kr530mx");
        EXPECT_EQ(config->param.chip_type, "kr530mx");
        EXPECT_EQ(config->param.chip_detect, "manual");
    }
    // A known name cut short is still unknown: names are compared whole, not by their beginning.
    EXPECT_FALSE(build({"--chipname", "kr530m"}));
    EXPECT_TRUE(logged("Error: The chip name kr530m is incorrect"));
}

TEST_F(AppRunConfigBuilder, RangeFromStartAndLength) {
    auto config = build({"--chipname", "kr310", "--start", "0x1000", "--len", "0x100"});
    ASSERT_TRUE(config);
    // The end address is inclusive: 0x1000 + 0x100 - 1 = 0x10ff.
    EXPECT_EQ(config->flash->end_addr, "0x10ff");
    EXPECT_EQ(config->flash->length, "0x100");
    config =
        build({"--chipname", "kr310", "--start", "0x1000", "--len", "0x100", "--end", "0x2000"});
    // A given end wins over the length, which is then set to 0x0 so that the two cannot contradict
    // each other.
    EXPECT_EQ(config->flash->end_addr, "0x2000");
    EXPECT_EQ(config->flash->length, "0x0");
    config = build({"--chipname", "kr310"});
    // Without --start the address falls back to 0x0, and the log says so.
    EXPECT_EQ(config->flash->start_addr, "0x0");
    EXPECT_TRUE(logged("The default start addr is 0x0"));
}

TEST_F(AppRunConfigBuilder, SpeedsKeysAndFlags) {
    auto config =
        build({"--chipname", "kr310", "--interface", "JLink",    "--baudrate", "4000",     "--key",
               "00112233",   "--iv",  "44",          "--sk_str", "SK",         "--pk_str", "PK",
               "--otpindex", "1",     "--flash_otp", "--lock",   "--reset",    "--build"});
    ASSERT_TRUE(config);
    // For JLink the baud rate goes to the adapter's speed, and the UART speed keeps its default.
    EXPECT_EQ(config->param.speed_uart, "2000000");
    EXPECT_EQ(config->param.speed_jlink, "4000");
    EXPECT_TRUE(config->check_box.encrypt && config->check_box.sign);
    EXPECT_EQ(config->param.aes_iv, "44");
    EXPECT_EQ(config->param.privatekey, "SK");
    EXPECT_EQ(config->param.publickey, "PK");
    // Giving --otpindex is enough to switch the mode to "index"; no option names the mode itself.
    EXPECT_EQ(config->flash->mode, "index");
    EXPECT_EQ(config->flash->otpindex2, "1");
    EXPECT_TRUE(config->flash->flash_otp && config->flash->lock && config->reset);
    EXPECT_TRUE(config->param.build);
    // Without --baudrate the adapter speed is 1000. Without --key the --iv value is dropped, since
    // nothing is to be encrypted with it.
    config = build({"--chipname", "kr310", "--interface", "openocd", "--iv", "44"});
    EXPECT_EQ(config->param.speed_jlink, "1000");
    EXPECT_EQ(config->param.aes_iv, "");
}

TEST_F(AppRunConfigBuilder, FirmwareAndPairsRequestAWrite) {
    const auto boot = write_text("boot.bin", "boot");
    const auto app = write_text("app.bin", "app");
    auto config = build({"--chipname", "kr310", "--firmware", boot});
    ASSERT_TRUE(config);
    // The command line has no --write: naming a firmware file asks for the write by itself.
    EXPECT_TRUE(args.write);
    EXPECT_EQ(entry(*config, "firmware")->addr, "0x0");
    config = build({"--chipname", "kr310", "write_flash_files", "0x0", boot, "0x10000", app});
    ASSERT_TRUE(config);
    // An entry from a pair is named by its file name followed by its address, app.bin + 0x10000,
    // so one file can be placed at two addresses under different names.
    EXPECT_EQ(entry(*config, "app.bin0x10000")->path, app);
    EXPECT_EQ(entry(*config, "boot.bin0x0")->addr, "0x0");
}

TEST_F(AppRunConfigBuilder, OddPairListIsLoggedAndTheBuildGoesOn) {
    const auto boot = write_text("boot.bin", "boot");
    // The last address has no file after it. The complete first pair is then dropped as well, so
    // no file is taken from the list.
    auto config = build({"--chipname", "kr310", "write_flash_files", "0x0", boot, "0x10000"});
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->files.empty());
    EXPECT_TRUE(args.write);
    EXPECT_TRUE(
        logged("ConfigParser Error: Must be pairs of an address and the filename to "
               "write there"));
    // The erase default is in place, which shows that the rest of the configuration was still
    // filled in after the logged error.
    EXPECT_EQ(config->param.erase, "1");
}

TEST_F(AppRunConfigBuilder, ConfigFilePlacesImagesByPartition) {
    // FW's slot 0 address is 0x10000 and its size 0x8000. These are the values that "@partition"
    // has to turn into below.
    write("parts/partition.bin", table_of({partition_entry("BOOT", 0x2000, 0x1000),
                                           partition_entry("FW", 0x10000, 0x8000)}));
    write_text("parts/fw.bin", "firmware");
    write_text("parts/boot.bin", "boot");
    // The partition section has a literal address and stands before its users, because the table
    // must be known by the time an "@partition" address is looked up.
    const auto ini = write_text("parts/flash.ini",
                                "[cfg]\nerase = 2\npre_program = gen\npre_program_args = a b\n"
                                "[partition]\nfiledir = partition.bin\naddress = 0xE000\n"
                                "[BOOT]\nfiledir = boot.bin\naddress = @partition\n"
                                "[FW]\nfiledir = ./fw.bin\naddress = @partition\n");
    // With a configuration file the --firmware option adds no entry, so it does not matter that
    // ignored.bin does not exist.
    auto config = build({"--chipname", "kr310", "--config", ini, "--firmware", "ignored.bin"});
    ASSERT_TRUE(config) << all_lines();
    // The partition table is itself an image to write and counts as the third file; [cfg] holds
    // settings and gives no entry.
    ASSERT_EQ(config->files.size(), 3u);
    EXPECT_EQ(entry(*config, "BOOT")->addr, "0x2000");
    EXPECT_EQ(entry(*config, "FW")->addr, "0x10000");
    // The slot's size comes along with the address. It is logged in decimal, 0x8000 as 32768.
    EXPECT_EQ(entry(*config, "FW")->size, 0x8000);
    // "./fw.bin" is taken relative to the folder of the configuration file, and the "./"
    // disappears from the path.
    EXPECT_EQ(entry(*config, "FW")->path, (dir / "parts/fw.bin").string());
    EXPECT_FALSE(entry(*config, "firmware"));
    EXPECT_EQ(config->param.erase, "2");
    EXPECT_EQ(config->param.pre_program, "gen");
    EXPECT_EQ(config->input_path.config, ini);
    EXPECT_TRUE(logged("Address = 0x10000"));
    EXPECT_TRUE(logged("Size = 32768"));
}

TEST_F(AppRunConfigBuilder, NameInsideAnotherEntryUsesTheFirstOccurrence) {
    const Bytes table =
        table_of({partition_entry("MYFW", 0x4000, 0x100), partition_entry("FW", 0x10000, 0x8000)});
    const auto path = write("pt.bin", table);
    // "FW" first occurs at offset 4 (inside "MYFW"), so its slot 0 address is read at 4 + 9.
    std::uint32_t expected = 0;
    // Puts the four bytes at offsets 13 to 16 together, highest first. They straddle MYFW's two
    // addresses: the last two bytes of 0x4000 (00 00) and the first two of 0x104000 (00 40), which
    // gives 0x40000000 instead of FW's own 0x10000.
    for (int i = 3; i >= 0; --i) {
        expected = (expected << 8) | table[4 + 9 + i];
    }
    std::ostringstream hex;
    hex << "0x" << std::hex << expected;
    EXPECT_EQ(MainClass::get_addr_from_partition_by_name("FW", path, 0), hex.str());
    // Slot 1 of the same entry: 0x4000 + 0x100000 = 0x104000.
    EXPECT_EQ(MainClass::get_addr_from_partition_by_name("MYFW", path, 1), "0x104000");
    EXPECT_EQ(MainClass::get_size_from_partition_by_name("MYFW", path, 0), 0x100);
    // A name that is not in the table gives an empty result, and so does a table file that is
    // missing.
    EXPECT_FALSE(MainClass::get_addr_from_partition_by_name("NONE", path, 0));
    EXPECT_FALSE(MainClass::get_size_from_partition_by_name("FW", dir / "missing.bin", 0));
}

TEST_F(AppRunConfigBuilder, FileLargerThanItsSlotIsRefused) {
    // The slot holds 4 bytes, while the text written to fw.bin below has 9.
    write("partition.bin", table_of({partition_entry("FW", 0x10000, 4)}));
    write_text("fw.bin", "too large");
    const auto ini = write_text("flash.ini",
                                "[partition]\nfiledir = partition.bin\naddress = 0xE000\n"
                                "[FW]\nfiledir = fw.bin\naddress = @partition\n");
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", ini}));
    EXPECT_TRUE(logged("Error: FW size exceeds the partition table limit"));
}

TEST_F(AppRunConfigBuilder, PartitionAfterItsUserLeavesTheAddressUnresolved) {
    write("partition.bin", table_of({partition_entry("FW", 0x10000, 0x100)}));
    write_text("fw.bin", "fw");
    // Sections are handled in file order. When FW comes up no table is known yet, so "@partition"
    // stays as text and then fails the check for a hexadecimal address.
    const auto ini = write_text("flash.ini",
                                "[FW]\nfiledir = fw.bin\naddress = @partition\n"
                                "[partition]\nfiledir = partition.bin\naddress = 0xE000\n");
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", ini}));
    EXPECT_TRUE(logged("Error: @partition is an invalid hexadecimal value"));
}

TEST_F(AppRunConfigBuilder, ConfigFiledirAndWildcard) {
    write_text("release/out/app_v1.bin", "v1");
    const auto ini =
        write_text("flash.ini", "[app]\nfiledir = build/out/app_*.bin\naddress = 0x1000\n");
    // --config_filedir takes the place of the first folder: build/out/app_*.bin becomes
    // release/out/app_*.bin, still relative to the folder of the configuration file. The star then
    // has a single match, app_v1.bin.
    auto config = build({"--chipname", "kr310", "--config", ini, "--config_filedir", "release"});
    ASSERT_TRUE(config) << all_lines();
    EXPECT_EQ(entry(*config, "app")->path, (dir / "release/out/app_v1.bin").string());
    // A second match makes the wildcard ambiguous, and the build is refused instead of picking one
    // of the two.
    write_text("release/out/app_v2.bin", "v2");
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", ini, "--config_filedir", "release"}));
    EXPECT_TRUE(logged("Error: Multiple files were matched for " +
                       (dir / "release/out/app_*.bin").string()));
    // Creates the out folder with a file that does not fit the pattern, so the refusal is about
    // the missing match and not about a missing folder.
    write_text("out/other.bin", "other");
    const auto none = write_text("none.ini", "[app]\nfiledir = out/none_*.bin\naddress = 0x0\n");
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", none}));
    EXPECT_TRUE(logged("Error: Image file matched " + (dir / "out/none_*.bin").string() +
                       " is non existent"));
}

TEST_F(AppRunConfigBuilder, ChipNameCpuIdEnvironmentAndBackslashes) {
    // The folder kr530_2 is what $(CHIPNAME) gives for chip kr530 with CPU ID 2.
    write_text("img/kr530_2/app.bin", "app");
    write_text("sdk/img/kr530/boot.bin", "boot");
    // Has to be set before the build, which reads the variable while it resolves the paths.
    setenv("LOOM_TEST_SDK", (dir / "sdk").c_str(), 1);
    const auto ini = write_text("flash.ini",
                                "[app]\nfiledir = img\\$(CHIPNAME)\\app.bin\naddress = 0x1000\n"
                                "[boot]\nfiledir = $(LOOM_TEST_SDK)/img/kr530/boot.bin\n"
                                "address = 0x0\n"
                                "[unset]\nfiledir = $(LOOM_TEST_UNSET)/x.bin\naddress = 0x0\n");
    auto config = build({"--chipname", "kr530", "--config", ini, "--cpu_id", "2"});
    EXPECT_FALSE(config);  // the unset variable stays and names no directory
    EXPECT_NE(all_lines().find((dir / "$(LOOM_TEST_UNSET)").string()), std::string::npos);
    // The unset variable spoils the whole build, so the two good paths are resolved one by one on
    // a configuration of their own. It needs just the chip name and the path of the configuration
    // file, whose folder is the base for relative paths.
    RunConfig resolved;
    resolved.param.chip_name = "kr530";
    resolved.input_path.config = ini;
    ASSERT_TRUE(
        main_class.get_value_file(resolved, "app", "img\\$(CHIPNAME)\\app.bin", "0x1000", "2"));
    ASSERT_TRUE(main_class.get_value_file(resolved, "boot", "$(LOOM_TEST_SDK)/img/kr530/boot.bin",
                                          "0x0", ""));
    unsetenv("LOOM_TEST_SDK");
    // Entries are appended in the order of the calls, so index 0 is app and index 1 is boot.
    EXPECT_EQ(resolved.files[0].path, (dir / "img/kr530_2/app.bin").string());
    EXPECT_EQ(resolved.files[1].path, (dir / "sdk/img/kr530/boot.bin").string());
}

TEST_F(AppRunConfigBuilder, MissingConfigAndSectionWithoutAddress) {
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", (dir / "none.ini").string()}));
    EXPECT_TRUE(logged("Error: Config file is not found"));
    // The path exists but is a folder, and that gets a message of its own instead of "not found".
    std::filesystem::create_directory(dir / "cfg.d");
    EXPECT_FALSE(build({"--chipname", "kr310", "--config", (dir / "cfg.d").string()}));
    EXPECT_TRUE(
        logged("Error: Config file " + (dir / "cfg.d").string() + " is a directory, not a file"));
    write_text("a.bin", "a");
    // Section a has no address key. The setting from [cfg] must still arrive, which the erase
    // check below shows.
    const auto ini = write_text("flash.ini", "[cfg]\nerase = 0\n[a]\nfiledir = a.bin\n");
    auto config = build({"--chipname", "kr310", "--config", ini});
    ASSERT_TRUE(config);  // the guarded section logs and the run goes on without files
    EXPECT_TRUE(config->files.empty());
    EXPECT_EQ(config->param.erase, "0");
    EXPECT_TRUE(logged("ConfigParser Error: No option 'address' in section: 'a'"));
}

TEST_F(AppRunConfigBuilder, FileWithFlashWriteBecomesTheFirmwareEntry) {
    const auto img = write_text("img.bin", "img");
    // A flash write without any file is refused, since there is nothing to write.
    EXPECT_FALSE(build({"--chipname", "kr310", "--flash", "--write"}));
    EXPECT_TRUE(logged("File input is not found"));
    auto config =
        build({"--chipname", "kr310", "--flash", "--write", "--file", img, "--start", "0x3000"});
    ASSERT_TRUE(config);
    // --start doubles as the address of the file: the entry gets 0x3000 instead of the 0x0 that
    // --firmware gives.
    EXPECT_EQ(entry(*config, "firmware")->addr, "0x3000");
}

TEST_F(AppRunConfigBuilder, EfuseMaskIsCreatedFromTheData) {
    // A data byte other than zero gives FF in the mask and a zero byte gives 00, so 00 12 00 34
    // leads to 00 FF 00 FF.
    const auto efuse = write("efuse.bin", {0x00, 0x12, 0x00, 0x34});
    auto config = build({"--chipname", "kr310", "--efusefile", efuse});
    ASSERT_TRUE(config);
    EXPECT_TRUE(args.write);
    EXPECT_TRUE(config->check_box.efuse);
    EXPECT_EQ(config->input_path.efuse, efuse);
    // Made in the run's private folder, nothing beside the efuse file.
    const std::filesystem::path mask = config->input_path.efuse_mask;
    EXPECT_EQ(read(mask), (Bytes{0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(mask.filename(), "efuse_mask.bin");
    EXPECT_NE(mask.parent_path(), dir);
    EXPECT_FALSE(std::filesystem::exists(dir / "efuse_mask.bin"));
    EXPECT_TRUE(logged("Create efuse mask data"));
    EXPECT_FALSE(build({"--chipname", "kr310", "--efusefile", (dir / "no.bin").string()}));
    EXPECT_TRUE(logged("Efuse file " + (dir / "no.bin").string() + " is non existent"));
    config = build({"--chipname", "kr310", "--efuse_encrypted", "abcd", "--addr", "0x10"});
    EXPECT_TRUE(config->check_box.efuse);
    EXPECT_EQ(config->param.start, "0x10");
    // Encrypted efuse data alone does not ask for a write. The flag set by the first build is
    // gone, because each build starts from newly parsed arguments.
    EXPECT_FALSE(args.write);
}

// A mask file beside the efuse file is the run's; the run makes one only where there is none.
TEST_F(AppRunConfigBuilder, AGivenEfuseMaskIsTaken) {
    const auto efuse = write("efuse.bin", {0x00, 0x12});
    // Differs from the mask the run would make for this data, 00 FF, so the two cannot be
    // confused.
    write("efuse_mask.bin", {0x00, 0x0F});
    auto config = build({"--chipname", "kr310", "--efusefile", efuse});
    ASSERT_TRUE(config);
    // The path stays empty when the run made no mask of its own.
    EXPECT_EQ(config->input_path.efuse_mask, "");
    EXPECT_FALSE(logged("Create efuse mask data"));
}

// Links planted where a mask was once written beside the efuse file (its temporary name, its
// own name, dangling) lead nowhere: the victims stay as they were.
TEST_F(AppRunConfigBuilder, LinksPlantedBesideTheEfuseFileAreNotFollowed) {
    const auto efuse = write("efuse.bin", {0x00, 0x12});
    const auto victim = write("victim.txt", {'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(victim, dir / "efuse_mask.bin.tmp");
    // The target does not exist, so a write through this link would create absent.txt. For the
    // same reason the link does not count as a given mask, and the run still makes its own.
    std::filesystem::create_symlink(dir / "absent.txt", dir / "efuse_mask.bin");
    auto config = build({"--chipname", "kr310", "--efusefile", efuse});
    ASSERT_TRUE(config);
    EXPECT_EQ(read(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.txt"));
    // Looks at the link itself, where exists() would follow it: the link was neither replaced nor
    // removed.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "efuse_mask.bin"));
    EXPECT_EQ(read(config->input_path.efuse_mask), (Bytes{0x00, 0xFF}));
}

// An empty efuse file is refused as an empty image file is.
TEST_F(AppRunConfigBuilder, AnEmptyEfuseFileIsRefused) {
    // The file exists but has no bytes, so the refusal is about its length and not about a missing
    // file.
    const auto efuse = write("efuse.bin", {});
    EXPECT_FALSE(build({"--chipname", "kr310", "--efusefile", efuse}));
    EXPECT_TRUE(logged("Error: The efuse file " + efuse + " is empty: there is nothing to write"));
}

// The mask is named from the file name alone: a ".bin" in a folder name stays, and a data file
// of another name gets its own mask instead of being taken as its mask.
TEST_F(AppRunConfigBuilder, EfuseMaskNameComesFromTheFileNameOnly) {
    struct Case {
        std::string data, mask;
    };
    // A .bin ending gives way to _mask.bin: efuse.bin becomes efuse_mask.bin, and the .bin inside
    // the folder name is left alone. Without that ending the addition goes behind the whole name,
    // so efuse.dat becomes efuse.dat_mask.bin and efuse becomes efuse_mask.bin.
    for (const Case& c :
         {Case{"fw.bin.d/efuse.bin", "efuse_mask.bin"}, Case{"efuse.dat", "efuse.dat_mask.bin"},
          Case{"bin/efuse", "efuse_mask.bin"}}) {
        // Adds the data file's name to a failure message, since the three cases share the same
        // assertions.
        SCOPED_TRACE(c.data);
        const auto efuse = write(c.data, {0x00, 0x12});
        const auto config = build({"--chipname", "kr310", "--efusefile", efuse});
        ASSERT_TRUE(config);
        EXPECT_EQ(std::filesystem::path(config->input_path.efuse_mask).filename(), c.mask);
        EXPECT_EQ(read(config->input_path.efuse_mask), (Bytes{0x00, 0xFF}));
        // The data file must come out unchanged, which it would not if it were taken for its own
        // mask and written over.
        EXPECT_EQ(read(efuse), (Bytes{0x00, 0x12}));
    }
}

// The default port reaches the run and its log line; a given --port wins over it.
TEST_F(AppRunConfigBuilder, RunUsesTheDefaultPortUnlessOneIsGiven) {
    // COM10 comes first both in the list and in text order, so COM3 can win only by its number.
    const std::vector<SerialPortInfo> ports = {{"COM10", "USB serial", "USB VID:PID=1A86:7523"},
                                               {"COM3", "USB serial", "USB VID:PID=1A86:7523"}};
    // The unknown chip name lets the run end with 1 after the port has been chosen and logged.
    const std::vector<std::string> words = {"--chipname", "kr999", "--read"};
    EXPECT_EQ(MainClass(ports).main(words), 1);
    EXPECT_TRUE(logged("The serial port is COM3"));
    // Empties the captured log, so that the next checks cannot be met by lines of the run before.
    lines.clear();
    auto with_port = words;
    with_port.insert(with_port.end(), {"--port", "/dev/ttyUSB7"});
    EXPECT_EQ(MainClass(ports).main(with_port), 1);
    EXPECT_TRUE(logged("The serial port is /dev/ttyUSB7"));
    lines.clear();
    // With no port in the list and none on the command line, the run ends with the advice to give
    // --port.
    EXPECT_EQ(MainClass(std::vector<SerialPortInfo>{}).main(words), 1);
    EXPECT_TRUE(logged("The serial port is not found"));
    EXPECT_TRUE(
        logged("Error: no serial port found; give --port (LoomLine -h lists every option)"));
    EXPECT_FALSE(logged("Fail to parse para, check your input")) << "ends before the chip";
}

struct PortCase {
    std::vector<std::string> names;
    // Empty when there is no port to choose from.
    std::optional<std::string> expected;
};

// Prints the port names in the test list and in failure messages, in the order they are given to
// the function.
void PrintTo(const PortCase& c, std::ostream* os) {
    for (const auto& n : c.names) {
        *os << n << " ";
    }
}

class AppDefaultPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(AppDefaultPort, ChoosesLowestComNumberOrFirstInTextOrder) {
    EXPECT_EQ(choose_default_port(GetParam().names), GetParam().expected);
}

// Numbers decide when each name is COM and a number, so COM3 beats COM10. One other name turns the
// choice to text order: "/" sorts before "C", so /dev/ttyUSB0 wins over both COM ports.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDefaultPort,
    ::testing::Values(PortCase{{"COM10", "COM3"}, "COM3"},
                      PortCase{{"/dev/ttyUSB1", "/dev/ttyACM0"}, "/dev/ttyACM0"},
                      PortCase{{"COM10", "/dev/ttyUSB0", "COM3"}, "/dev/ttyUSB0"},
                      PortCase{{}, std::nullopt}));

}  // namespace
