// The J-Link link over a recording access layer: memory access shapes, probe selection, the
// mailbox exchange and its time-out, and the start of a loaded image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/korv_error.h"
#include "link/jlink_library.h"
#include "link/kr_jlink_port.h"
#include "unit/link/fake_probe_memory.h"

namespace {

// One call of the access layer as text, e.g. "u32 4201c000 1", "u8 4201c004 3".
struct RecordingAccess : JLinkAccess {
    // The three pointers borrow members of the JLinkPort fixture, so the records outlive this
    // object, which is handed over to the port. The open_library callback sets them before the
    // port makes its first call.
    FakeProbeMemory* memory = nullptr;
    std::vector<std::string>* calls = nullptr;
    std::optional<std::uint32_t>* opened = nullptr;

    void note(const std::string& text) { calls->push_back(text); }
    // Lower-case digits with no 0x and no leading zeros, the form the expected traces use. Eight
    // digits and the closing NUL fit well within the 16 characters.
    static std::string hex(std::uint32_t v) {
        char t[16];
        std::snprintf(t, sizeof t, "%x", v);
        return t;
    }
    void open(std::optional<std::uint32_t> serial) override {
        *opened = serial;
        // The serial is kept apart from the trace: the trace tells that and when a probe was
        // opened, and the selection tests compare the number itself.
        note("open");
    }
    void select_interface(int tif) override { note("tif " + std::to_string(tif)); }
    void connect(const std::string& device, std::uint32_t speed) override {
        note("connect " + device + " " + std::to_string(speed));
    }
    void write_u32(std::uint32_t addr, const std::vector<std::uint32_t>& words) override {
        note("w32 " + hex(addr) + " " + std::to_string(words.size()));
        Bytes bytes;
        for (auto w : words) {
            // Low byte first, as the chip's memory holds a word: 0x59445248 becomes 48 52 44 59,
            // which is the HRDY byte sequence FakeProbeMemory::write compares with.
            for (int s = 0; s < 32; s += 8) {
                bytes.push_back(static_cast<std::uint8_t>(w >> s));
            }
        }
        // This write can bring the answer with it. When it puts HRDY into the hand-shake word and
        // a reply is queued, the reply block and SACK are in RAM before the call returns.
        memory->write(addr, bytes);
    }
    void write_u8(std::uint32_t addr, const Bytes& bytes) override {
        note("w8 " + hex(addr) + " " + std::to_string(bytes.size()));
        memory->write(addr, bytes);
    }
    std::vector<std::uint32_t> read_u32(std::uint32_t addr, std::size_t count) override {
        note("r32 " + hex(addr) + " " + std::to_string(count));
        Bytes b = memory->read(addr, count * 4);
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i < count; ++i) {
            // The top byte is made unsigned before its shift, because a byte promoted to int would
            // reach the sign bit when shifted by 24. The other three shifts stay within an int.
            words.push_back(b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
                            static_cast<std::uint32_t>(b[4 * i + 3]) << 24);
        }
        return words;
    }
    Bytes read_u8(std::uint32_t addr, std::size_t count) override {
        note("r8 " + hex(addr) + " " + std::to_string(count));
        return memory->read(addr, count);
    }
    // Leaves no note, so a trace shows when the port asked for a halt but not how often it looked
    // at the state.
    bool is_halted() override { return halted; }
    bool halt() override {
        note("halt");
        halted = true;
        return true;
    }
    void reset(int delay) override { note("reset " + std::to_string(delay)); }
    void set_reset_pin(bool high) override { note(high ? "pin high" : "pin low"); }
    void write_register(int reg, std::uint32_t value) override {
        note("reg " + std::to_string(reg) + " " + hex(value));
    }
    void go() override { note("go"); }
    void close() override { note("close"); }
    bool halted = false;
};

class JLinkPort : public ::testing::Test {
  protected:
    // Builds the port over the fakes and opens it at speed 4000. The trace is cleared last, so a
    // test sees only the calls made after the open. The mailbox places are the ones the kr310
    // tests use, with the data area 16 bytes behind the hand-shake word; a test that talks to
    // another chip's mailbox sets its own. When if_init throws, the clearing is not reached and
    // the trace keeps the calls made so far.
    KorvJLinkPort& open(const std::string& chip = "kr310", const std::string& device = "") {
        JLinkEnv env;
        env.open_library = [this] {
            auto access = std::make_unique<RecordingAccess>();
            access->memory = &memory;
            access->calls = &calls;
            access->opened = &opened;
            return access;
        };
        env.run_commander = [this](const std::string& program, const std::vector<std::string>& a) {
            commander_args = a;
            // The first argument is replaced by the program name, so one comparison covers the
            // program and its arguments.
            commander_args.front() = program;
            const auto at = std::find(a.begin(), a.end(), "-CommanderScript");
            // The path is the argument right behind the switch, so the switch has to be in the
            // list for this step to work.
            script_path = *(at + 1);
            // The script has to be read here, while the command runs: the port removes the file
            // before set_pc_msp returns. Binary mode keeps the CR LF line ends as they were
            // written.
            std::ifstream in(script_path, std::ios::binary);
            script.assign(std::istreambuf_iterator<char>(in), {});
            return CommanderRun{0, "", ""};
        };
        link = std::make_unique<KorvJLinkPort>(clock, env);
        link->if_init({device, "", 4000, chip, chip});
        memory.places = {0x4201BFF0, 0x4201C000};
        calls.clear();
        return *link;
    }
    // Builds a reply block: the status letters, a 16-bit number with its low byte first, then the
    // data. reply("OK", 3, {0xC8, 0x40, 0x16}) gives 4F 4B 03 00 C8 40 16. After OK the number is
    // the length of the data.
    Bytes reply(const std::string& status, std::uint16_t second, const Bytes& data = {}) {
        Bytes block(status.begin(), status.end());
        block.push_back(static_cast<std::uint8_t>(second));
        block.push_back(static_cast<std::uint8_t>(second >> 8));
        block.insert(block.end(), data.begin(), data.end());
        return block;
    }

    FakeClock clock;
    FakeProbeMemory memory;
    std::vector<std::string> calls;
    std::optional<std::uint32_t> opened;
    std::vector<std::string> commander_args;
    std::string script, script_path;
    // Declared last so that it is destroyed first, while the clock, the memory and the records its
    // callbacks point to still exist.
    std::unique_ptr<KorvJLinkPort> link;
};

struct WriteCase {
    std::size_t frame_len;
    std::vector<std::string> calls;
};

class JLinkMailboxWrite : public JLinkPort, public ::testing::WithParamInterface<WriteCase> {};

// Seven bytes make one word at 4201c000 and three single bytes at 4201c004. HRDY must be the last
// write, since the loader takes the frame from the data area as soon as it sees that word.
TEST_P(JLinkMailboxWrite, WholeWordsInOneWriteTheRestBytewiseThenHrdy) {
    open().if_write(Bytes(GetParam().frame_len, 0x11));
    EXPECT_EQ(calls, GetParam().calls);
}

// Frames of 3 and 1 bytes have no whole word, and then no word write of length zero may appear; a
// frame of 8 bytes has no rest, and then no byte write may appear.
INSTANTIATE_TEST_SUITE_P(
    Frames, JLinkMailboxWrite,
    ::testing::Values(WriteCase{7, {"w32 4201c000 1", "w8 4201c004 3", "w32 4201bff0 1"}},
                      WriteCase{8, {"w32 4201c000 2", "w32 4201bff0 1"}},
                      WriteCase{3, {"w8 4201c000 3", "w32 4201bff0 1"}},
                      WriteCase{1, {"w8 4201c000 1", "w32 4201bff0 1"}}));

struct ReadCase {
    std::uint32_t addr;
    std::size_t count;
    std::vector<std::string> calls;
};

class JLinkRawRead : public JLinkPort, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(JLinkRawRead, WordsFromAWordAddressBytesElsewhere) {
    open();
    // Each byte holds its own offset, so a part read from the wrong place or joined in the wrong
    // order changes the result.
    for (std::uint32_t i = 0; i < 16; ++i) {
        memory.ram[0x22010000 + i] = static_cast<std::uint8_t>(i);
    }
    const Bytes got = link->if_raw_read(GetParam().addr, GetParam().count);
    EXPECT_EQ(calls, GetParam().calls);
    // The expected bytes come straight from the fake memory, past the access layer, so this read
    // adds nothing to the trace.
    EXPECT_EQ(got, memory.read(GetParam().addr, GetParam().count));
}

// Six bytes from 22010000 are one word and two bytes at 22010004. From 22010001 all six go
// bytewise, although a word boundary lies inside the range: only the start address decides.
INSTANTIATE_TEST_SUITE_P(
    Reads, JLinkRawRead,
    ::testing::Values(ReadCase{0x22010000, 6, {"r32 22010000 1", "r8 22010004 2"}},
                      ReadCase{0x22010001, 6, {"r8 22010001 6"}},
                      ReadCase{0x22010000, 8, {"r32 22010000 2"}},
                      ReadCase{0x22010002, 2, {"r8 22010002 2"}}));

struct SerialCase {
    std::string device;
    std::optional<std::uint32_t> serial;
};

class JLinkProbeSelection : public JLinkPort, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(JLinkProbeSelection, EightToTenDigitsSelectThatProbe) {
    open("kr310", GetParam().device);
    EXPECT_EQ(opened, GetParam().serial);
}

// The Commander is sent to the probe the library opened, whatever else the text holds.
TEST_P(JLinkProbeSelection, CommanderSelectsTheSameProbe) {
    // The test uses kr420 because that chip is started through the Commander, which is what fills
    // commander_args; on kr530 the list would stay empty.
    open("kr420", GetParam().device).set_pc_msp("22010000", "22020000");
    const auto at = std::find(commander_args.begin(), commander_args.end(), "-SelectEmuBySN");
    // A missing switch counts as nullopt, so the rows without a usable serial number also prove
    // that the Commander gets no probe selection at all.
    const std::optional<std::uint32_t> commander =
        at == commander_args.end() ? std::nullopt
                                   : std::optional<std::uint32_t>(std::stoul(*(at + 1)));
    EXPECT_EQ(commander, GetParam().serial);
}

// The digits may stand inside other text, as in "usb:600111222". Seven digits are too few and
// select no probe, and 4294967295 is the largest number that fits 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Devices, JLinkProbeSelection,
    ::testing::Values(SerialCase{"600111222", 600111222u}, SerialCase{"12345678", 12345678u},
                      SerialCase{"SN 1234567890", 1234567890u}, SerialCase{"1234567", std::nullopt},
                      SerialCase{"", std::nullopt}, SerialCase{"/dev/ttyUSB0", std::nullopt},
                      SerialCase{"usb:600111222", 600111222u}, SerialCase{"jlink", std::nullopt},
                      SerialCase{"4294967295", 4294967295u}));

class JLinkSerialOutOfRange : public JLinkPort,
                              public ::testing::WithParamInterface<std::string> {};

// A serial number that does not fit 32 bits is refused before any probe is opened, instead of
// wrapping to the number of some other probe.
TEST_P(JLinkSerialOutOfRange, IsRefusedBeforeAnyProbeIsOpened) {
    // Caught by hand instead of with EXPECT_THROW, because the message is checked as well as the
    // type.
    try {
        open("kr310", GetParam());
        FAIL() << GetParam() << " was taken";
    } catch (const KorvError& e) {
        EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
    }
    // The helper threw before it could clear the trace, so an "open" made by if_init would still
    // be in it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 0);
}

// 4294967296 would wrap to 0 and 5000000000 to 705032704. Runs of 11 and 12 digits must be refused
// too, not passed over as if the text held no serial number.
INSTANTIATE_TEST_SUITE_P(Devices, JLinkSerialOutOfRange,
                         ::testing::Values("5000000000", "4294967296", "12345678901",
                                           "SN 600111222333"));

// The second if_init names kr310 while the link is open on kr420. The fake answers only an HRDY
// written to kr420's hand-shake word, so "OK" shows that the later chip name did not move the
// mailbox. After if_close the new speed of 100 is taken.
TEST_F(JLinkPort, OpensOnceAndKeepsTheFirstChipSettings) {
    KorvJLinkPort& port = open("kr420");
    port.if_init({"", "", 100, "kr310", "kr310"});
    EXPECT_TRUE(calls.empty()) << "a second open while open does nothing";
    memory.places = {0x4202BFF0, 0x4202C000};
    memory.replies.push_back(reply("OK", 0));
    port.if_write({0x00});
    EXPECT_EQ(port.deal_ack(), "OK") << "kr420's mailbox stays in use";
    port.if_close();
    port.if_init({"", "", 100, "kr310", "kr310"});
    EXPECT_EQ(calls.back(), "connect RISC-V 100") << "after a close the next open connects again";
}

struct AckCase {
    Bytes block;
    std::string status;
};

class JLinkAck : public JLinkPort, public ::testing::WithParamInterface<AckCase> {};

// The reply is queued before the write because the fake answers during the HRDY write itself. The
// error number is read low byte first: the bytes 02 01 give 0102. A number without a known name is
// shown in lower-case hex with "unknown" behind it.
TEST_P(JLinkAck, ReplyBlockToStatus) {
    open();
    memory.replies.push_back(GetParam().block);
    link->if_write({0x36, 0x00, 0x00, 0x00});
    EXPECT_EQ(link->deal_ack(true), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Blocks, JLinkAck,
                         ::testing::Values(AckCase{{'O', 'K', 0, 0}, "OK"},
                                           AckCase{{'P', 'D', 0, 0}, "PD"},
                                           AckCase{{'F', 'L', 0x02, 0x01}, "FL0102(CMD_LEN_ERROR)"},
                                           AckCase{{'F', 'L', 0x0A, 0x0A}, "FL0a0a unknown"}));

TEST_F(JLinkPort, ResponseDataFollowsTheLength) {
    open();
    memory.replies.push_back(reply("OK", 3, {0xC8, 0x40, 0x16}));
    link->if_write({0x36, 0x00, 0x00, 0x00});
    const LinkResponse r = link->deal_response();
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.data, (Bytes{0xC8, 0x40, 0x16}));
    // The second block is four bytes long, so C8 40 16 from the first one still lie behind it in
    // RAM. Empty data shows that the length in the block decides, not what the memory holds.
    memory.replies.push_back(reply("OK", 0));
    link->if_write({0x36, 0x00, 0x00, 0x00});
    EXPECT_EQ(link->deal_response().data, Bytes{});
}

// With no reply queued the hand-shake word never turns to SACK. The time comes from the fake
// clock, which moves only when the port waits: 10000 ms by default, and 500 ms after
// set_timeout(0.5).
TEST_F(JLinkPort, SilentChipTimesOutOnTheClockWithPolling) {
    open();
    link->if_write({0x36, 0x00, 0x00, 0x00});
    calls.clear();
    const std::int64_t start = clock.now_ms();
    EXPECT_EQ(link->deal_ack(), "waiting response time out");
    EXPECT_EQ(clock.now_ms() - start, 10000);
    EXPECT_GT(calls.size(), 9000u) << "the hand-shake word is polled every millisecond";
    link->set_timeout(0.5);
    EXPECT_DOUBLE_EQ(link->get_timeout(), 0.5);
    const std::int64_t again = clock.now_ms();
    const std::string text = "waiting response time out";
    // On a time-out if_read hands back the message text as its data, so a caller that looks only
    // at the bytes gets text, not an empty block.
    EXPECT_EQ(link->if_read(2).data, Bytes(text.begin(), text.end()));
    EXPECT_EQ(clock.now_ms() - again, 500);
}

// The handshake takes two exchanges, so two replies are queued. The first frame begins with 00;
// the second is 24 00 02 00 and then the password, whose hex text "a1b2" has become the two bytes
// A1 B2.
TEST_F(JLinkPort, ShakehandSendsAZeroByteAndTheSetPassword) {
    open();
    link->set_password("a1b2");
    memory.replies = {reply("OK", 0), reply("OK", 0)};
    EXPECT_EQ(link->if_shakehand(), "OK");
    ASSERT_EQ(memory.frames.size(), 2u);
    EXPECT_EQ(memory.frames[0][0], 0x00);
    // The fake saves eight bytes of the data area at each HRDY, but this frame has only six; the
    // last two are leftover memory and are not compared.
    EXPECT_EQ(Bytes(memory.frames[1].begin(), memory.frames[1].begin() + 6),
              (Bytes{0x24, 0x00, 0x02, 0x00, 0xA1, 0xB2}));
    // Both replies are used up by now, so the third handshake meets a silent chip.
    EXPECT_EQ(link->if_shakehand(), "FL") << "no reply: the handshake fails";
}

// The whole trace is compared, so a halt anywhere in it would fail the test. The 20 given to
// reset_cpu reaches the access layer's reset unchanged.
TEST_F(JLinkPort, ResetDrivesThePinThenResetsWithoutHalt) {
    open().reset_cpu(20);
    EXPECT_EQ(calls, (std::vector<std::string>{"pin low", "pin high", "reset 20"}));
}

struct CommanderCase {
    std::string chip;
    std::string device;
    // Only the probe selection, which stands between the speed and the -IF switch; the test adds
    // the arguments common to all rows.
    std::vector<std::string> args;
};

class JLinkCommanderStart : public JLinkPort,
                            public ::testing::WithParamInterface<CommanderCase> {};

// The entry argument "deadbeef" must not show up: on these chips the script sets the program
// counter to 22010000 in any case.
TEST_P(JLinkCommanderStart, RunAddressWhateverTheEntryArgument) {
    const auto& c = GetParam();
    open(c.chip, c.device).set_pc_msp("deadbeef", "22020000");
    EXPECT_EQ(script, "h\r\nSetPC 22010000\r\nexit");
    EXPECT_EQ(std::filesystem::path(script_path).filename(), "jlink.cmd");
    EXPECT_FALSE(std::filesystem::exists(script_path)) << "the command file is removed";
    EXPECT_FALSE(std::filesystem::exists("jlink.cmd")) << "nothing lands in the working folder";
    std::vector<std::string> expected = {"JLinkExe", "-device", "RISC-V", "-Speed", "4000"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    // The script path is taken from the recorded call, so its folder is left open; only the file
    // name, its removal and its absence from the working folder are pinned.
    expected.insert(expected.end(), {"-IF", "JTAG", "-jtagconf", "-1,-1", "-autoconnect", "1",
                                     "-CommanderScript", script_path});
    EXPECT_EQ(commander_args, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, JLinkCommanderStart,
    ::testing::Values(CommanderCase{"kr420", "600111222", {"-SelectEmuBySN", "600111222"}},
                      CommanderCase{"kr310", "", {}}, CommanderCase{"kr420e", "", {}}));

// Here both arguments count, unlike on the chips started by the Commander: the first goes to
// register 15 and the second to register 13. The halt comes before the register writes and the go
// after them.
TEST_F(JLinkPort, OtherChipsStartThroughRegistersAndRun) {
    open("kr530").set_pc_msp("22010058", "22020000");
    EXPECT_TRUE(commander_args.empty());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"halt", "reg 15 22010058", "reg 13 22020000", "go"}));
}

TEST(JLinkLibrary, MissingLibraryNamesItAndTheFolders) {
    // The test does not create this folder, and it needs a machine without the library on the
    // system search path.
    const auto dir = std::filesystem::temp_directory_path() / "loom-no-jlink";
    try {
        open_jlink_library(dir);
        FAIL() << "this machine has no J-Link library";
    } catch (const KorvError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("libjlinkarm.so"), std::string::npos) << text;
        EXPECT_NE(text.find((dir / "jlink").string()), std::string::npos) << text;
        EXPECT_NE(text.find("system library search path"), std::string::npos) << text;
    }
    // Listing probes without the library gives an empty list, where opening the library throws.
    EXPECT_TRUE(jlink_probe_serials(dir).empty());
}

TEST_F(JLinkPort, ImageLoadResetsWritesStartsWaitsAndCloses) {
    open("kr530");
    // 192 header bytes come before the image. Their value 0xEE does not occur in the image, so a
    // header byte written to RAM would spoil the comparison below.
    Bytes file(192, 0xEE);
    // The first two words, low byte first, are 0x22020000 and 0x22010058. They come back in the
    // trace as registers 13 and 15, and the 12 bytes as three words written to 22010000.
    const Bytes image = {0x00, 0x00, 0x02, 0x22, 0x58, 0x00, 0x01, 0x22, 0x73, 0x00, 0x50, 0x10};
    file.insert(file.end(), image.begin(), image.end());
    const std::int64_t start = clock.now_ms();
    ASSERT_TRUE(load_probe_image(*link, file));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"pin low", "pin high", "reset 0", "w32 22010000 3", "halt",
                                        "reg 15 22010058", "reg 13 22020000", "go", "close"}));
    EXPECT_EQ(memory.read(0x22010000, image.size()), image) << "the boot header is not written";
    EXPECT_EQ(clock.now_ms() - start, 10);
    EXPECT_FALSE(link->initialised());
    // The shortest file that holds both start words is 192 + 8 = 200 bytes, so 199 is one byte
    // short.
    EXPECT_FALSE(load_probe_image(*link, Bytes(199, 0))) << "too short for the two start words";
}

}  // namespace
