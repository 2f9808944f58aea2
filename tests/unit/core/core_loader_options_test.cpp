// The loader option vocabulary: every option word, both value forms, usage errors.
#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "core/loader_options.h"

namespace {

// Tests the loader's option parser by giving it lists of words and reading the record that comes
// back. Flags turn into booleans, while options with a value stay unset until given, so an absent
// address can be told from address 0. The record also works out answers of its own, such as
// numeric addresses and whether the options together mean a whole-chip erase.
LoaderArgs parse(const std::vector<std::string>& words) {
    return eflash_loader_parser_init().parse(words);
}

}  // namespace

TEST(LoaderOptions, EmptyListGivesEverythingOff) {
    LoaderArgs a = parse({});
    EXPECT_FALSE(a.none || a.flash || a.flash_otp || a.efuse || a.write || a.erase || a.read ||
                 a.lock);
    EXPECT_FALSE(a.start || a.end || a.file || a.config || a.baudrate);
    // When not given, firmware is an empty text, whereas the options on the line above are unset.
    EXPECT_EQ(a.firmware, "");
    EXPECT_EQ(eflash_loader_parser_init().description(), "korvantihub eflash loader command");
}

TEST(LoaderOptions, OperationLists) {
    LoaderArgs read = parse({"--read", "--flash", "--start=1000", "--end=1fff", "--file=out.bin",
                             "-c", "chips/kr310/eflash_loader/cfg.ini"});
    EXPECT_TRUE(read.read && read.flash);
    // Addresses are hexadecimal even without a prefix, so 1000 means 4096 and 1fff means 8191.
    EXPECT_EQ(read.start_addr(), 0x1000u);
    EXPECT_EQ(read.end_addr(), 0x1FFFu);
    EXPECT_EQ(read.file, "out.bin");
    EXPECT_EQ(read.config, "chips/kr310/eflash_loader/cfg.ini");

    LoaderArgs erase = parse({"--erase", "--flash", "--end=0", "-c", "cfg.ini"});
    // Erasing flash with end address 0 stands for the whole chip. The two checks after it change
    // one part each, the target or the end address, and the meaning is gone.
    EXPECT_TRUE(erase.whole_chip_erase());
    EXPECT_FALSE(parse({"--erase", "--flash_otp", "--end=0"}).whole_chip_erase());
    EXPECT_FALSE(parse({"--erase", "--flash", "--end=0x1000"}).whole_chip_erase());

    // Several operations and targets may stand in one list; the parser itself does not refuse the
    // combination.
    LoaderArgs write = parse({"--write", "--flash_otp", "--erase", "--lock", "--efuse"});
    EXPECT_TRUE(write.write && write.flash_otp && write.erase && write.lock && write.efuse);

    LoaderArgs none = parse({"--none", "--flash", "-c", "cfg.ini"});
    EXPECT_TRUE(none.none);
}

TEST(LoaderOptions, StartWithOrWithoutPrefix) {
    EXPECT_EQ(parse({"--start=0x1000"}).start_addr(), 4096u);
    EXPECT_EQ(parse({"--start=1000"}).start_addr(), 4096u);
    EXPECT_EQ(parse({"--start", "1000"}).start_addr(), 4096u);
    // The throw may come from parse or from start_addr; the test accepts either.
    EXPECT_THROW(parse({"--start=xyz"}).start_addr(), KorvError);
}

TEST(LoaderOptions, EveryAcceptedOptionParses) {
    // The third list gives the port and the baud rate twice, once in the short and once in the
    // long form, which the checks after the loop rely on.
    const std::vector<std::vector<std::string>> lists = {
        {"-n", "-w", "-e", "-r", "-a", "-v"},
        {"--chipid", "--usage", "--ram", "--packet", "--mass", "--isp", "--ecdh", "--echo",
         "--auto", "--version", "--reset"},
        {"--chipname=kr310", "-p", "/dev/ttyUSB0", "--port=x", "-b", "115200", "--baudrate=2000000",
         "-i", "uart", "--interface=jlink", "--xtal=40M", "--addr=0x10", "--mac=B40ECF000001"},
        {"--skip=0x0,0x100", "--efusefile=e.bin", "--data=00", "--loadstr=x", "--loadfile=f",
         "--userarea=u", "--romfs=r", "--csvfile=c.csv", "--csvaddr=0x0", "--para=p",
         "--createcfg=c", "--key=00", "--data_encrypted=ab", "--firmware=fw.bin", "--config=c"},
    };
    for (const auto& words : lists) {
        EXPECT_NO_THROW(parse(words)) << words.front();
    }
    // When an option is repeated the later value wins: 115200 gives way to 2000000, and
    // /dev/ttyUSB0 to x.
    LoaderArgs a = parse(lists[2]);
    EXPECT_EQ(a.baudrate, 2000000);
    EXPECT_EQ(a.port, "x");
    EXPECT_EQ(parse({"--firmware=fw.bin"}).firmware, "fw.bin");
    // The field ends in an underscore because auto is a C++ keyword.
    EXPECT_TRUE(parse({"--auto"}).auto_);
}

TEST(LoaderOptions, UsageErrors) {
    // The lists cover an unknown option, two options without their value, a word that belongs to
    // no option and a baud rate that is no number. -h is refused in the same way and does not
    // print the help.
    const std::vector<std::vector<std::string>> bad = {
        {"--unknown"}, {"-c"}, {"--start"}, {"stray"}, {"-b", "fast"}, {"-h"},
    };
    for (const auto& words : bad) {
        EXPECT_THROW(parse(words), KorvError) << words.front();
    }
}

TEST(LoaderOptions, ParserIsReusableAndRecordsAreFresh) {
    auto parser = eflash_loader_parser_init();
    LoaderArgs first = parser.parse({"--read", "--start=10"});
    // The second call uses the same parser, so --read and the start address of the first must not
    // show up in its record, nor may it alter the first record.
    LoaderArgs second = parser.parse({"--write"});
    EXPECT_TRUE(first.read);
    EXPECT_FALSE(second.read);
    EXPECT_FALSE(second.start);
    EXPECT_NE(parser.help().find("eflash loader config file"), std::string::npos);
}
