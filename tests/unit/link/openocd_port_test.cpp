// The OpenOCD link over a scripted console: the reads and writes it sends, memory parsed from
// console text recorded from the real OpenOCD, the server's arguments, and the open and close
// around the server process. (The link against the real OpenOCD: tests/e2e/probe.)
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/korv_error.h"
#include "core/korv_error_codes.h"
#include "link/kr_openocd_port.h"
#include "link/openocd_output.h"
#include "unit/link/openocd_console_capture.h"

namespace fs = std::filesystem;
namespace cap = openocd_capture;

namespace {

// Runs KorvOpenocdPort with its transport, server process, port check and clock all replaced by
// fakes. The ConsoleScript is the shared state: a test queues replies in it, ScriptedTransport
// hands out one for each WaitCmd line sent and records the commands, and the test then compares
// them. Opening the link sends a WaitCmd of its own, so replies meant for a read must be queued
// after opened(). The fixture also keeps the server's settings and counts its starts and stops.
// recorded() makes strings from the captures with their inner NULs kept.
template <std::size_t N>
std::string recorded(const char (&text)[N]) {
    return std::string(text, N - 1);  // the NULs after carriage returns are part of it
}

// The console's answer to the marker line alone.
constexpr char kMarkerReply[] = "WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> ";
// Two bytes of the mailbox data area, as OpenOCD shows them.
constexpr char kMdbOk[] =
    "mdb 0x4201c000 0x2\r\n\0"
    "0x4201c000: 4f 4b \r\n\r\n\r> WaitCmd\r\n\0invalid command name "
    "\"WaitCmd\"\r\n\r> ";

// What the console does: the banner on connect, then one reply for each marker line sent (the
// next scripted one, else a bare marker answer).
struct ConsoleScript {
    // Has to be set before the first receive, which moves this clock; the fixture does so in
    // SetUp.
    FakeClock* clock = nullptr;
    int refusals = 0;  // connection attempts refused before one is accepted
    int attempts = 0;
    std::deque<std::string> replies;
    std::string sent;         // command text
    std::string negotiation;  // telnet option answers
    // Console output the link has not fetched yet; receive hands it over in one piece.
    std::string pending;

    // Gives only lines that are ended by a newline. Text sent without one is left out, so
    // "halt\nres" would give just "halt".
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (std::size_t at = 0, end; (end = sent.find('\n', at)) != std::string::npos;
             at = end + 1) {
            out.push_back(sent.substr(at, end - at));
        }
        return out;
    }
};

class ScriptedTransport : public ConsoleTransport {
  public:
    // The script is shared, not owned alone, so a test can still read it after the link has
    // dropped its transport, and a later link can go on with the same one.
    explicit ScriptedTransport(std::shared_ptr<ConsoleScript> script) : _s(std::move(script)) {}
    bool connect(std::uint16_t) override {
        ++_s->attempts;
        if (_s->refusals > 0) {
            --_s->refusals;
            return false;
        }
        _connected = true;
        // Replaces what was pending, so output left from an earlier connection does not reach the
        // new one.
        _s->pending = recorded(cap::kBanner);
        return true;
    }
    bool connected() const override { return _connected; }
    void send(std::string_view bytes) override {
        // A piece that starts with the byte FF is filed as telnet negotiation as a whole. This
        // relies on the link sending option answers and commands in separate calls.
        if (bytes.starts_with('\xff')) {
            _s->negotiation += bytes;
            return;
        }
        _s->sent += bytes;
        // Each complete marker in the piece earns one reply, so two commands sent together are
        // both answered. The step of 8 is the length of "WaitCmd" with its newline. Lines without
        // the marker, such as mwb, get no answer.
        for (std::size_t at = 0; (at = bytes.find("WaitCmd\n", at)) != std::string_view::npos;
             at += 8) {
            std::string reply = recorded(kMarkerReply);
            if (!_s->replies.empty()) {
                reply = _s->replies.front();
                _s->replies.pop_front();
            }
            _s->pending += reply;
        }
    }
    std::string receive(int timeout_ms) override {
        if (_s->pending.empty()) {
            // An empty receive costs its full time-out on the fake clock. That is what lets the
            // link's waiting loops reach their limits without real time passing.
            _s->clock->advance_us(timeout_ms * 1000LL);
            return {};
        }
        return std::exchange(_s->pending, {});
    }
    void close() override { _connected = false; }

  private:
    std::shared_ptr<ConsoleScript> _s;
    bool _connected = false;
};

struct FakeServer : OpenocdServer {
    int* stops = nullptr;
    int exits_after_checks = -1;  // -1: keeps running
    bool owns = true;             // the console port's listener is this server's
    mutable int checks = 0;
    // With a limit of 2 the first two checks say running and the third says ended. With -1 the
    // count is not even touched. The counter is mutable because asking is a const call.
    bool exited() const override {
        return exits_after_checks >= 0 && ++checks > exits_after_checks;
    }
    // Counts in the fixture through a pointer, because the link owns the server and the count must
    // still be there after the server is gone.
    void stop() override { ++*stops; }
    bool owns_listener(std::uint16_t) const override { return owns; }
};

class OpenocdPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The error code is shared by the whole process, so a 0009 from an earlier test must not
        // be taken for this test's result.
        korv_utils::clear_global();
        script->clock = &clock;
    }

    // Builds a link without opening it, so a test can still set refusals or flags before if_init.
    std::unique_ptr<KorvOpenocdPort> make_link(int server_exits_after_checks = -1,
                                               std::uint16_t console_port = 4455) {
        OpenocdEnv env;
        env.make_transport = [s = script] { return std::make_unique<ScriptedTransport>(s); };
        // Runs only at if_init, after make_link has returned, so the exit limit is captured by
        // value. The flags are read through the fixture at that moment, which lets a test change
        // them in between.
        env.start_server = [this, server_exits_after_checks](const OpenocdServerSettings& s) {
            settings = s;
            ++starts;
            auto server = std::make_unique<FakeServer>();
            server->stops = &stops;
            server->exits_after_checks = server_exits_after_checks;
            server->owns = server_owns_listener;
            return server;
        };
        env.port_taken = [this](std::uint16_t) { return port_taken; };
        return std::make_unique<KorvOpenocdPort>(clock, console_port, std::move(env));
    }

    // An opened kr310 link; the command lines of the open are forgotten.
    std::unique_ptr<KorvOpenocdPort> opened() {
        auto link = make_link();
        link->if_init({"korvsim", "", 1000, "kr310", "kr310"});
        script->sent.clear();
        return link;
    }

    FakeClock clock;
    std::shared_ptr<ConsoleScript> script = std::make_shared<ConsoleScript>();
    OpenocdServerSettings settings;
    int starts = 0;
    int stops = 0;
    bool port_taken = false;
    bool server_owns_listener = true;
};

// One read: the console answers to replay, the command lines that must have been sent, and the
// bytes that must come out.
struct ReadCase {
    const char* name;
    std::uint32_t address;
    std::size_t count;
    std::vector<std::string> replies;
    std::vector<std::string> lines;
    std::optional<Bytes> bytes;  // nothing: the read fails
};

class OpenocdRead : public OpenocdPortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OpenocdRead, SendsAndParses) {
    const ReadCase& c = GetParam();
    auto link = opened();
    script->replies.assign(c.replies.begin(), c.replies.end());
    if (c.bytes) {
        EXPECT_EQ(link->if_raw_read(c.address, c.count), *c.bytes);
    } else {
        EXPECT_THROW(link->if_raw_read(c.address, c.count), KorvError);
    }
    // Compared after failed reads as well: the wrong answer must not lead to a second attempt or
    // to further commands.
    EXPECT_EQ(script->lines(), c.lines);
}

// Four bytes go through mdb and sixteen aligned ones through mdw. Six bytes at 0x4201bff2 are
// split at the word boundary: two by mdb, then one word from 0x4201bff4. mdw shows words as
// numbers, so 4b434153 has to come out as 53 41 43 4B.
INSTANTIATE_TEST_SUITE_P(
    Recorded, OpenocdRead,
    ::testing::Values(ReadCase{"FourBytesOneMdb",
                               0x4201c000,
                               4,
                               {recorded(cap::kMdb4)},
                               {"mdb 0x4201c000 0x4", "WaitCmd"},
                               Bytes{0x4f, 0x4b, 0x02, 0x00}},
                      ReadCase{"SixteenAlignedOneMdw",
                               0x4201bff0,
                               16,
                               {recorded(cap::kMdw16)},
                               {"mdw 0x4201bff0 0x4", "WaitCmd"},
                               Bytes{0x53, 0x41, 0x43, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ReadCase{"SixAtRemainderTwo",
                               0x4201bff2,
                               6,
                               {recorded(cap::kMdb2), recorded(cap::kMdw4)},
                               {"mdb 0x4201bff2 0x2", "WaitCmd", "mdw 0x4201bff4 0x1", "WaitCmd"},
                               Bytes{0x43, 0x4b, 0, 0, 0, 0}},
                      ReadCase{"TwoLinesOfWords",
                               0x4201bff0,
                               40,
                               {recorded(cap::kMdw40)},
                               {"mdw 0x4201bff0 0xa", "WaitCmd"},
                               [] {
                                   // Ten words fill two console lines. Parsing just the first
                                   // would give 32 bytes instead of 40.
                                   Bytes b(40, 0);
                                   b[0] = 0x53, b[1] = 0x41, b[2] = 0x43, b[3] = 0x4B;
                                   // Byte 16 is the start of the data area at 0x4201c000, the
                                   // fifth word shown, where 00004b4f stands for the bytes 4F 4B.
                                   b[16] = 0x4f, b[17] = 0x4b;
                                   return b;
                               }()},
                      ReadCase{"ErrorInsteadOfWords",
                               0x4201bff0,
                               16,
                               {recorded(cap::kReadError)},
                               {"mdw 0x4201bff0 0x4", "WaitCmd"},
                               std::nullopt},
                      ReadCase{"ErrorInsteadOfBytes",
                               0x4201bff0,
                               4,
                               {recorded(cap::kWrongArgument)},
                               {"mdb 0x4201bff0 0x4", "WaitCmd"},
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    std::size_t size;
    std::size_t mwb_lines;
    bool through_file;
};

class OpenocdWrite : public OpenocdPortTest, public ::testing::WithParamInterface<WriteCase> {};

// Up to 32 bytes are sent as one mwb line each; 33 bytes go into a file and a single load_image
// line.
TEST_P(OpenocdWrite, SizeChoosesLinesOrFile) {
    const WriteCase& c = GetParam();
    auto link = opened();
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The values run from 0xA0 to at most 0xC0 and do not repeat, so a swapped or missing byte
        // shows.
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    link->if_raw_write(0x4201c000, data);
    const auto lines = script->lines();
    std::size_t mwb = 0;
    for (const auto& line : lines) {
        mwb += line.starts_with("mwb ");
    }
    EXPECT_EQ(mwb, c.mwb_lines);
    if (c.through_file) {
        // The load_image line stands alone, with no marker line behind it.
        ASSERT_EQ(lines.size(), 1u);
        const std::string prefix = "load_image ";
        const std::string suffix = " 0x4201c000 bin";
        ASSERT_TRUE(lines[0].starts_with(prefix) && lines[0].ends_with(suffix)) << lines[0];
        // The path is whatever stands between the command word and the address.
        const fs::path file =
            lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - suffix.size());
        EXPECT_EQ(file.filename(), "openocd_load_data.bin");
        // The file is opened after if_raw_write has returned, so it must outlast that call:
        // OpenOCD gets only its path and reads it when it runs the line.
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data);
        EXPECT_FALSE(fs::exists(fs::current_path() / "openocd_load_data.bin"));
    } else {
        EXPECT_EQ(lines.front(), "mwb 0x4201c000 0xa0");
        // For four bytes this is "mwb 0x4201c003 0xa3". The last line being an mwb also shows that
        // no marker follows the writes.
        EXPECT_EQ(lines.back(), "mwb " + openocd_number(0x4201c000 + c.size - 1) + " " +
                                    openocd_number(0xA0 + c.size - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenocdWrite,
                         ::testing::Values(WriteCase{4, 4, false}, WriteCase{32, 32, false},
                                           WriteCase{33, 0, true}));

// A mailbox read has two steps: four words at the hand-shake word, which must begin with SACK, and
// only then the requested bytes from the data area. The two replies are queued in that order.
TEST_F(OpenocdPortTest, MailboxPollReadsSixteenBytesAtTheHandshakeWord) {
    auto link = opened();
    script->replies = {recorded(cap::kMdw16), recorded(kMdbOk)};
    const ReadResult got = link->read(2);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.data, (Bytes{'O', 'K'}));
    EXPECT_EQ(script->lines(), (std::vector<std::string>{"mdw 0x4201bff0 0x4", "WaitCmd",
                                                         "mdb 0x4201c000 0x2", "WaitCmd"}));
}

struct ArgsCase {
    const char* device;
    const char* chip;
    std::optional<std::string> serial;
    std::vector<std::string> expected;  // "@" stands for the configuration folder
};

class OpenocdArgs : public ::testing::TestWithParam<ArgsCase> {};

// The order is part of the check: the adapter file, the serial if there is one, the target file,
// then the ports. Only the telnet console stays open; the gdb and tcl ports are switched off.
TEST_P(OpenocdArgs, AdapterSerialTargetThenPorts) {
    const ArgsCase& c = GetParam();
    std::vector<std::string> expected;
    for (const auto& arg : c.expected) {
        expected.push_back(arg.starts_with("@") ? "/opt/oc/" + arg.substr(1) : arg);
    }
    for (const char* tail :
         {"-c", "telnet_port 4455", "-c", "gdb_port disabled", "-c", "tcl_port disabled"}) {
        expected.push_back(tail);
    }
    EXPECT_EQ(openocd_arguments({c.chip, c.device, c.serial, 4455}, "/opt/oc"), expected);
}

// kr530 and kr420e share one target file. An adapter name without its own entry gets a default
// adapter file and no target file, and korvsim drops a serial number even when one is given.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenocdArgs,
    ::testing::Values(ArgsCase{"rv_dbg_plus",
                               "kr310",
                               std::nullopt,
                               {"-f", "@if_rv_dbg_plus.cfg", "-f", "@tgt_310.cfg"}},
                      ArgsCase{"rv_dbg_plus",
                               "kr530",
                               std::nullopt,
                               {"-f", "@if_rv_dbg_plus.cfg", "-f", "@tgt_420.cfg"}},
                      ArgsCase{"ft2232hl",
                               "kr420e",
                               "Spindlewerk Prog AB12CD",
                               {"-f", "@if_korv_dbg.cfg", "-c",
                                "ftdi_serial \"Spindlewerk Prog AB12CD\"", "-f", "@tgt_420.cfg"}},
                      ArgsCase{"other",
                               "kr310",
                               "Spindlewerk Prog AB12CD",
                               {"-f", "@openocd-usb-spindlewerk.cfg", "-c",
                                "ftdi_serial \"Spindlewerk Prog AB12CD\""}},
                      ArgsCase{"korvsim",
                               "kr310",
                               "Spindlewerk Prog AB12CD",
                               {"-f", "@if_korvsim.cfg", "-f", "@tgt_310.cfg"}}));

// An empty serial text must stay "no serial" and not become a programmer name with nothing behind
// it; "AB12CD" gets the programmer's name put in front.
TEST_F(OpenocdPortTest, SerialTextBecomesTheProgrammerName) {
    for (const auto& [sn, expected] :
         {std::pair<std::string, std::optional<std::string>>{"", std::nullopt},
          {"AB12CD", "Spindlewerk Prog AB12CD"}}) {
        auto link = make_link();
        link->if_init({"rv_dbg_plus", sn, 1000, "kr310", "kr310"});
        EXPECT_EQ(settings.serial, expected);
        EXPECT_EQ(settings.console_port, 4455);
    }
}

// korvsim's bit-bang adapter has no clock: OpenOCD would answer "adapter speed" with an error.
TEST_F(OpenocdPortTest, OpenSetsTheSpeedWhereTheAdapterHasAClock) {
    for (const auto& [device, expected] : {std::pair<std::string, std::vector<std::string>>{
                                               "rv_dbg_plus", {"adapter speed 0x3e8", "WaitCmd"}},
                                           {"korvsim", {"WaitCmd"}}}) {
        // Both rounds write to the same script, so the lines of the first must go before the
        // second is checked. 0x3e8 is the speed of 1000 given to if_init.
        script->sent.clear();
        auto link = make_link();
        link->if_init({device, "", 1000, "kr310", "kr310"});
        EXPECT_EQ(script->lines(), expected) << device;
        link->close();
    }
}

// Three refused connections and one accepted make four attempts, all with the one server that was
// started.
TEST_F(OpenocdPortTest, OpenRetriesUntilTheServerListensAndCloseEndsTheServer) {
    auto link = make_link();
    script->refusals = 3;  // the server is still setting up the adapter
    link->if_init({"korvsim", "", 1000, "kr310", "kr310"});
    EXPECT_TRUE(link->initialised());
    EXPECT_EQ(script->attempts, 4);
    EXPECT_EQ(script->lines(), (std::vector<std::string>{"WaitCmd"}));
    // The banner's offers answered: the console may echo and suppress go-ahead, nothing else.
    EXPECT_EQ(script->negotiation, "\xff\xfd\x03\xff\xfd\x01\xff\xfb\x03");
    link->close();
    const auto lines = script->lines();
    // shutdown must be the last line sent, with a WaitCmd before it. Taking two lines from the end
    // is possible because the open has already sent one.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"WaitCmd", "shutdown"}));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(link->initialised());
}

struct ConnectFailCase {
    const char* name;
    int server_exits_after_checks;
    std::int64_t max_ms;  // the attempt gives up within this time
};

class OpenocdConnectFail : public OpenocdPortTest,
                           public ::testing::WithParamInterface<ConnectFailCase> {};

TEST_P(OpenocdConnectFail, GivesUpRecordsTheCodeAndEndsTheServer) {
    // More refusals than the link can use up, so just the server's exit or the time limit can end
    // the attempt.
    script->refusals = 1 << 20;
    auto link = make_link(GetParam().server_exits_after_checks);
    link->if_init({"korvsim", "", 1000, "kr310", "kr310"});
    EXPECT_LE(clock.now_ms(), GetParam().max_ms);
    // if_init does not throw here: the failure shows in initialised() and in the recorded code.
    EXPECT_FALSE(link->initialised());
    EXPECT_EQ(korv_utils::error_code_num(), "0009");
    // The server is stopped once in both cases, also when it has already ended by itself.
    EXPECT_EQ(stops, 1);
}

// In the first row the third check finds the server gone, so the link must give up within 100 ms
// instead of waiting on. In the second it waits about 10 s, with 20 ms to spare for the last step.
INSTANTIATE_TEST_SUITE_P(Cases, OpenocdConnectFail,
                         ::testing::Values(ConnectFailCase{"ServerEnded", 2, 100},
                                           ConnectFailCase{"NobodyListens", -1, 10020}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program's server on the console port (another run's OpenOCD, a stale one) must never
// receive a command of this run.
struct ForeignCase {
    const char* name;
    bool port_taken;      // something listens before the server starts
    bool server_owns;     // the listener reached is the started server's
    int expected_starts;  // servers started
};

class OpenocdForeignConsole : public OpenocdPortTest,
                              public ::testing::WithParamInterface<ForeignCase> {};

// The scripted console would accept the connection here, as no refusals are set. What keeps the
// commands back is the port check before the start in one row and the owner check after it in the
// other.
TEST_P(OpenocdForeignConsole, NoCommandAndCode0009) {
    port_taken = GetParam().port_taken;
    server_owns_listener = GetParam().server_owns;
    auto link = make_link();
    link->if_init({"korvsim", "", 1000, "kr310", "kr310"});
    // Not even the marker line may go out, since a foreign console would receive that as well.
    EXPECT_EQ(script->lines(), std::vector<std::string>{});
    EXPECT_FALSE(link->initialised());
    EXPECT_EQ(korv_utils::error_code_num(), "0009");
    // A port already in use is noticed before any server is started; a listener that belongs to
    // someone else only after the start.
    EXPECT_EQ(starts, GetParam().expected_starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenocdForeignConsole,
                         ::testing::Values(ForeignCase{"PortTakenBeforeStart", true, true, 0},
                                           ForeignCase{"ListenerNotTheServers", false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenocdPortTest, PortZeroPicksAPortForTheRun) {
    // With a fixed port this flag stops the open before a server starts, so the successful open
    // shows that port 0 passes the check by.
    port_taken = true;  // never asked: a port of the run's own choice
    auto link = make_link(-1, 0);
    link->if_init({"korvsim", "", 1000, "kr310", "kr310"});
    EXPECT_TRUE(link->initialised());
    // The server must be told the port that was picked, not the 0 that asked for one.
    EXPECT_NE(settings.console_port, 0);
}

struct StartCase {
    const char* chip;
    const char* pc_line;
};

class OpenocdStart : public OpenocdPortTest, public ::testing::WithParamInterface<StartCase> {};

// The same entry argument gives two results: kr420 starts at 0x22010000 whatever is passed, while
// kr530 starts at the given 0x22010008. The stack argument appears in none of the lines.
TEST_P(OpenocdStart, HaltSetPcResume) {
    auto link = make_link();
    link->if_init({"korvsim", "", 1000, GetParam().chip, GetParam().chip});
    script->sent.clear();
    EXPECT_TRUE(link->set_pc_msp("22010008", "22020000"));
    // The order must hold: the program counter is set on a halted core, and resume comes last. No
    // marker line is sent between the three.
    EXPECT_EQ(script->lines(), (std::vector<std::string>{"halt", GetParam().pc_line, "resume"}));
}

INSTANTIATE_TEST_SUITE_P(Chips, OpenocdStart,
                         ::testing::Values(StartCase{"kr420", "reg pc 0x22010000"},
                                           StartCase{"kr530", "reg pc 0x22010008"}));

}  // namespace
