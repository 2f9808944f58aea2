// The log output function: line format, text forms, run log buffer and its saving.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "core/korv_log.h"
#include "core/run_trace.h"
#include "core_test_util.h"

using namespace korv_utils;

// Checks how printed values become stamped lines, reach the output hook and collect in the run log
// buffer until local_log_save moves them to a file. Hook, clock and buffer are set through free
// functions and outlive a single test, so SetUp installs its own and empties the buffer, and
// TearDown puts the defaults back. Lines seen by the hook land in _lines, while saved files go
// below a temporary application folder. The last test calls a logger hook directly, without this
// fixture.
class LogOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        core_test::use_utc();
        // This callback and the hook below capture the fixture, so TearDown must remove both;
        // otherwise a later print would reach a destroyed object.
        set_time_source([this] { return _now; });
        // Output hooks are called from every printing thread, outside the log's own locks.
        set_output_hook([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(_lines_mutex);
            _lines.emplace_back(line);
        });
        // Order matters: saving while collection is off throws away what an earlier test left,
        // while saving with it on would write those lines to a file.
        local_log_enable(false);
        local_log_save("log", "");  // empties the buffer, writes no file
        local_log_enable(true);
        // Drops anything the calls above may have printed, so each test counts its lines from
        // zero.
        _lines.clear();
    }
    void TearDown() override {
        set_output_hook({});
        set_time_source({});
        // Some tests switch collection off; later users of the log find it on again.
        local_log_enable(true);
    }
    std::chrono::system_clock::time_point _now = core_test::utc(2024, 5, 2, 14, 3, 7, 250861);
    // Guards _lines in the hook only. Test bodies read _lines without it, when no other thread is
    // printing.
    std::mutex _lines_mutex;
    std::vector<std::string> _lines;
    core_test::TempDir _dir;
    // Declared after _dir, whose path it needs. Destruction runs in reverse, so the variable is
    // restored before the folder is deleted.
    core_test::ScopedEnv _app{"LOOM_APP_DIR", _dir.path().string()};
};

TEST_F(LogOutput, LineIsStampedAndValuesJoinedWithNothingBetween) {
    korv_utils::printf("Start programming");
    korv_utils::printf("Error: ", "The start addr is not hex");
    ASSERT_EQ(_lines.size(), 2u);
    EXPECT_EQ(_lines[0], "[14:03:07.250] - Start programming");
    EXPECT_EQ(_lines[1], "[14:03:07.250] - Error: The start addr is not hex");
}

TEST_F(LogOutput, TextFormsOfValues) {
    // Edge cases: a whole double keeps ".0", an empty optional and a null char pointer both give
    // "None", a uint8_t prints as a number while a char prints as a character, and Bytes become
    // lower-case hex without separators.
    struct {
        std::string shown;
        std::string expected;
    } cases[] = {
        {to_text("n=", 42, ",", -7, ",", 4096u), "n=42,-7,4096"},
        {to_text(1.0, " ", 0.25, " ", 1e21), "1.0 0.25 1e+21"},
        {to_text(true, "/", false), "True/False"},
        {to_text(std::runtime_error("boom")), "boom"},
        {to_text(Bytes{0x01, 0xAB}), "01ab"},
        {to_text(std::optional<int>(), "|", std::optional<int>(5)), "None|5"},
        {to_text('x', std::uint8_t{7}), "x7"},
        {to_text(std::filesystem::path("/tmp/a b"), static_cast<const char*>(nullptr)),
         "/tmp/a bNone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
    }
}

TEST_F(LogOutput, EmptyMessagePrintsNothingAndKeepsBuffer) {
    korv_utils::printf("kept");
    std::string before = local_log_data();
    // Neither a call without values nor one whose values are all empty may leave a bare time stamp
    // in the hook or the buffer.
    korv_utils::printf();
    korv_utils::printf("", std::string());
    EXPECT_EQ(_lines.size(), 1u);
    EXPECT_EQ(local_log_data(), before);
}

TEST_F(LogOutput, TrailingLineFeedKeptInBufferOnly) {
    korv_utils::printf("done\n");
    ASSERT_EQ(_lines.size(), 1u);
    EXPECT_EQ(_lines[0], "[14:03:07.250] - done");
    // The buffer keeps the message's own line feed and adds its usual one, hence two; the hook's
    // line carries none.
    EXPECT_EQ(local_log_data(), "[14:03:07.250] - done\n\n");
}

TEST_F(LogOutput, BufferCollectsOnlyWhileOn) {
    korv_utils::printf("one");
    korv_utils::printf("two");
    EXPECT_EQ(local_log_data(), "[14:03:07.250] - one\n[14:03:07.250] - two\n");
    local_log_enable(false);
    EXPECT_FALSE(local_log_enabled());
    korv_utils::printf("three");
    // Besides leaving out "three", switching off has dropped "one" and "two": they do not come
    // back once collection is on again.
    EXPECT_EQ(local_log_data(), "");
    local_log_enable(true);
    korv_utils::printf("four");
    EXPECT_EQ(local_log_data(), "[14:03:07.250] - four\n");
}

TEST_F(LogOutput, SaveNamesFileByTimeAndKeyWordAndEmptiesBuffer) {
    korv_utils::printf("first");
    // The name is the time to the second, an underscore and the key word. An empty key word still
    // leaves the underscore.
    const auto plain = _dir.path() / "log" / "20240502140307_.log";
    EXPECT_EQ(local_log_save("log", ""), plain);
    EXPECT_EQ(core_test::read_file(plain), "[14:03:07.250] - first\n");
    EXPECT_EQ(local_log_data(), "");

    korv_utils::printf("with mac");
    EXPECT_EQ(local_log_save("runs", "B40ECF000001"),
              _dir.path() / "runs" / "20240502140307_B40ECF000001.log");
}

// Two runs saving in the same second keep a log each, and each run's trace names its own.
TEST_F(LogOutput, SavesInTheSameSecondKeepOneFileEach) {
    std::vector<std::string> named;
    for (const char* text : {"first", "second", "third"}) {
        // The trace must exist before the save, as it picks up the path of the log saved during
        // its lifetime.
        const RunTrace trace;
        korv_utils::printf(text);
        const auto saved = local_log_save("log", "");
        ASSERT_TRUE(saved);
        EXPECT_EQ(trace.run_log(), saved->string());
        named.push_back(saved->filename().string());
        EXPECT_EQ(core_test::read_file(*saved), "[14:03:07.250] - " + std::string(text) + "\n");
    }
    // The clock stands still, so all three want the same name. The counter adds "_2" after the
    // underscore left by the empty key word, which gives the double underscore.
    EXPECT_EQ(named, (std::vector<std::string>{"20240502140307_.log", "20240502140307__2.log",
                                               "20240502140307__3.log"}));
}

// A name planted in the log folder is passed by, never written through.
TEST_F(LogOutput, SaveDoesNotWriteThroughALink) {
    const auto log = _dir.path() / "log";
    std::filesystem::create_directories(log);
    core_test::write_file(_dir.path() / "victim", "keep");
    std::filesystem::create_symlink(_dir.path() / "victim", log / "20240502140307_.log");
    korv_utils::printf("run");
    // A link counts as a taken name, just like a regular file, so the save moves on to the next
    // number.
    EXPECT_EQ(local_log_save("log", ""), log / "20240502140307__2.log");
    EXPECT_EQ(core_test::read_file(_dir.path() / "victim"), "keep");
}

TEST_F(LogOutput, SaveWhileOffWritesNothingButEmpties) {
    korv_utils::printf("collected");
    local_log_enable(false);
    EXPECT_FALSE(local_log_save("off", ""));
    // The folder is created even though no file is written into it.
    EXPECT_TRUE(std::filesystem::is_directory(_dir.path() / "off"));
    EXPECT_TRUE(std::filesystem::is_empty(_dir.path() / "off"));
    EXPECT_EQ(local_log_data(), "");
}

TEST_F(LogOutput, SaveFailureIsLoggedNotThrown) {
    // A regular file in the folder's place makes the save fail whatever rights the test runs with,
    // root included.
    core_test::write_file(_dir.path() / "blocked", "a file where the directory should be");
    korv_utils::printf("x");
    std::optional<std::filesystem::path> saved;
    EXPECT_NO_THROW(saved = local_log_save("blocked", ""));
    EXPECT_FALSE(saved);
    // The first line is the printed "x"; the failure report follows it through the same hook.
    ASSERT_GE(_lines.size(), 2u);
    EXPECT_NE(_lines[1].find("Error: saving the run log failed"), std::string::npos) << _lines[1];
}

TEST_F(LogOutput, FailingHookDoesNotFailTheCaller) {
    set_output_hook([](std::string_view) { throw std::runtime_error("sink gone"); });
    EXPECT_NO_THROW(korv_utils::printf("still fine"));
    // The line is collected although the hook threw, so a broken output does not cost the run log
    // its content.
    EXPECT_EQ(local_log_data(), "[14:03:07.250] - still fine\n");
}

TEST_F(LogOutput, ConcurrentPrintersLoseNoLine) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                korv_utils::printf("line ", i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::string data = local_log_data();
    // Four threads with 100 lines each give 400 line feeds. Only the count is checked, since the
    // order between threads is not fixed.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 400);
}

TEST(LoggerHook, EachNonBlankLineBecomesOneRecord) {
    // The sink keeps a reference to this stream, so it is declared first and outlives the sink.
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("hook_test", sink);
    auto hook = make_logger_hook(logger);
    // Blanks, tabs and the carriage return are trimmed from both ends of each line, and lines left
    // empty make no record.
    hook("  first line \n\n   \n\tsecond\r\n");
    hook("");
    EXPECT_EQ(out.str(), "info|first line\ninfo|second\n");
}
