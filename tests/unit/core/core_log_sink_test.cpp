// The daily log record format, its rotation rule and record_log.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/time.h>

#include <functional>
#include <regex>

#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/korv_log_sink.h"
#include "core/log_file_guard.h"
#include "core/progress_line.h"
#include "core_test_util.h"

using namespace korv_utils;
using core_test::utc;

namespace {

// Feeds hand-made records to the daily file sink and to the console sink, then reads back what
// they wrote. The DailyLog tests work in a private folder under UTC, so record texts and the date
// suffixes of rotated files can be compared as exact strings. Rotation follows the time stamped on
// each record passed through log_at, so a day goes by without waiting. The record_log and console
// tests print through the shared output hook instead and clear it again before they end.
void log_at(spdlog::sinks::sink& sink, std::chrono::system_clock::time_point when,
            const std::string& text, spdlog::level::level_enum level = spdlog::level::info) {
    spdlog::details::log_msg msg(when, spdlog::source_loc{}, "test", level, text);
    sink.log(msg);
}

// Sets access and modification time alike, in whole seconds, so a rollover time derived from the
// file's age can be compared exactly.
void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(path.c_str(), times);
}

}  // namespace

class DailyLog : public ::testing::Test {
  protected:
    void SetUp() override { core_test::use_utc(); }
    core_test::TempDir _dir;
    // Must stay below _dir: members are initialised in declaration order and this one reads
    // _dir.path().
    std::filesystem::path _file = _dir.path() / "loomdesk_20240502.log";
};

TEST_F(DailyLog, RecordFormat) {
    // The 251999 microseconds must show as ,251: the fraction is cut to milliseconds, where
    // rounding would give ,252. The bracketed stamp is part of the message and passes through
    // unchanged.
    spdlog::details::log_msg msg(utc(2024, 5, 2, 14, 3, 7, 251999), spdlog::source_loc{}, "x",
                                 spdlog::level::info, "[14:03:07.250] - Start programming");
    EXPECT_EQ(format_record(msg),
              "2024-05-02 14:03:07,251 - INFO - [14:03:07.250] - Start programming\n");
    msg.level = spdlog::level::warn;
    // spdlog's own name for this level is "warning" in lower case, so the record format has to
    // supply this spelling itself.
    EXPECT_NE(format_record(msg).find(" - WARNING - "), std::string::npos);
}

TEST_F(DailyLog, FileOpenedAtOnceAndWrittenPerRecord) {
    LoomDailyFileSink sink(_file, utc(2024, 5, 2, 9, 0, 0));
    // No record has been logged yet, so it is the constructor that creates the file.
    EXPECT_TRUE(std::filesystem::exists(_file));
    log_at(sink, utc(2024, 5, 2, 9, 0, 1), "a");
    // The sink is still alive here, so the record must have reached the file within the log call,
    // not at destruction.
    EXPECT_EQ(core_test::read_file(_file), "2024-05-02 09:00:01,000 - INFO - a\n");
}

TEST_F(DailyLog, NewFileTurnsOver24HoursAfterStart) {
    LoomDailyFileSink sink(_file, utc(2024, 5, 2, 9, 0, 0));
    // One second short of 24 hours after the start. The calendar date has already changed, which
    // alone must not turn the file.
    log_at(sink, utc(2024, 5, 3, 8, 59, 59), "before");
    EXPECT_FALSE(std::filesystem::exists(_dir.path() / "loomdesk_20240502.log.2024-05-02"));
    log_at(sink, utc(2024, 5, 3, 10, 0, 0), "after");
    // The suffix is the day the period began, not the day of the record inside: due time
    // 2024-05-03 09:00 less 24 hours gives 2024-05-02.
    auto rotated = _dir.path() / "loomdesk_20240502.log.2024-05-02";
    EXPECT_EQ(core_test::read_file(rotated), "2024-05-03 08:59:59,000 - INFO - before\n");
    EXPECT_EQ(core_test::read_file(_file), "2024-05-03 10:00:00,000 - INFO - after\n");
    // The next period counts from the record that caused the turn (10:00), not from the missed due
    // time (09:00).
    EXPECT_EQ(sink.next_rollover(), utc(2024, 5, 4, 10, 0, 0));
}

TEST_F(DailyLog, ExistingFileTurnsOver24HoursAfterItsModification) {
    core_test::write_file(_file, "old record\n");
    // Has to come after write_file, since writing sets the modification time to now.
    set_mtime(_file, utc(2024, 4, 30, 12, 0, 0));
    LoomDailyFileSink sink(_file, utc(2024, 5, 2, 9, 0, 0));
    // The due time is 2024-04-30 12:00 plus 24 hours, already past when the sink opens. Opening
    // does not rotate; the first record does.
    EXPECT_EQ(sink.next_rollover(), utc(2024, 5, 1, 12, 0, 0));
    log_at(sink, utc(2024, 5, 2, 9, 0, 0), "new");
    EXPECT_EQ(core_test::read_file(_dir.path() / "loomdesk_20240502.log.2024-04-30"),
              "old record\n");
    EXPECT_EQ(core_test::read_file(_file), "2024-05-02 09:00:00,000 - INFO - new\n");
}

TEST_F(DailyLog, RotatedFilesAreNeverReplaced) {
    auto taken = _dir.path() / "loomdesk_20240502.log.2024-05-02";
    // Occupies the name the first rotation would use, so that rotation has to fall back to the
    // suffix ".1".
    core_test::write_file(taken, "earlier rotation\n");
    LoomDailyFileSink sink(_file, utc(2024, 5, 2, 9, 0, 0));
    log_at(sink, utc(2024, 5, 2, 9, 0, 0), "one");
    // Exactly 24 hours after the start: a record stamped with the due time itself already goes to
    // the new file.
    log_at(sink, utc(2024, 5, 3, 9, 0, 0), "two");
    log_at(sink, utc(2024, 5, 4, 9, 0, 0), "three");
    EXPECT_EQ(core_test::read_file(taken), "earlier rotation\n");
    EXPECT_EQ(core_test::read_file(_dir.path() / "loomdesk_20240502.log.2024-05-02.1"),
              "2024-05-02 09:00:00,000 - INFO - one\n");
    EXPECT_EQ(core_test::read_file(_dir.path() / "loomdesk_20240502.log.2024-05-03"),
              "2024-05-03 09:00:00,000 - INFO - two\n");
    EXPECT_EQ(core_test::read_file(_file), "2024-05-04 09:00:00,000 - INFO - three\n");
}

TEST_F(DailyLog, RecordLogOpensTheDailyFileAndTakesPrintedLines) {
    core_test::ScopedEnv app("LOOM_APP_DIR", _dir.path().string());
    // This fixed time decides both the date in the file name and the bracketed stamp of the
    // printed line.
    set_time_source([] { return utc(2024, 5, 2, 14, 3, 7, 250861); });
    // The umask belongs to the whole process. Fixing it at 022 makes the new folder's mode
    // predictable (0777 less 022 is 0755), and it is put back right after the call.
    const mode_t umask_before = ::umask(022);
    auto logger = record_log(false);
    ::umask(umask_before);
    auto file = _dir.path() / "log" / "loomdesk_20240502.log";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(_dir.path() / "log").permissions(),
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec)
        << "the user's umask, never world-writable";
    // A second call hands out the same logger, so one process does not end up with two sinks on
    // one file.
    EXPECT_EQ(record_log(false), logger);

    set_output_hook(make_logger_hook(logger));
    korv_utils::printf("Start programming");
    set_output_hook({});
    set_time_source({});
    // The record's own stamp is matched by shape only, while the bracketed one is exact: 250861
    // microseconds cut to .250.
    std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - \[14:03:07\.250\] - Start programming\n)");
    // regex_match must cover the whole text, so this also proves that the file holds exactly one
    // record.
    EXPECT_TRUE(std::regex_match(core_test::read_file(file), record)) << core_test::read_file(file);
}

// Something planted under the daily log's name is refused and left as it was: a link to another
// file, a FIFO, a folder.
TEST_F(DailyLog, PlantedLogFileIsRefusedAndLeftUntouched) {
    const std::filesystem::path victim = _dir.path() / "victim";
    std::ofstream(victim) << "keep";
    // Each entry puts one node at _file and runs just before its check, so the four never compete
    // for the name. The second link is dangling: opening it for creation would make the target.
    const std::vector<std::function<void()>> plants = {
        [&] { std::filesystem::create_symlink(victim, _file); },
        [&] { std::filesystem::create_symlink(_dir.path() / "absent", _file); },
        [&] { ::mkfifo(_file.c_str(), 0600); },
        [&] { std::filesystem::create_directory(_file); },
    };
    for (std::size_t i = 0; i < plants.size(); ++i) {
        plants[i]();
        EXPECT_THROW(LoomDailyFileSink(_file, utc(2024, 5, 2, 9, 0, 0)), KorvError) << i;
        EXPECT_EQ(core_test::read_file(victim), "keep") << i;
        EXPECT_FALSE(std::filesystem::exists(_dir.path() / "absent")) << i;
        // Removes the link itself, not its target, and frees the name for the next entry.
        std::filesystem::remove(_file);
    }
}

// One row: whether the folder is private, its mode before the call and the mode expected after it.
struct FolderCase {
    bool private_folder;
    std::filesystem::perms before;
    std::filesystem::perms after;
};

class LogFolder : public ::testing::TestWithParam<FolderCase> {};

// A folder others may write: sticky when it is shared, closed to others when it is private;
// anything else keeps the permissions it has.
TEST_P(LogFolder, OthersNeverReplaceALogFile) {
    using std::filesystem::perms;
    core_test::TempDir dir;
    const auto log = dir.path() / "log";
    std::filesystem::create_directory(log);
    // Set explicitly, because the umask reduces the mode that create_directory gives.
    std::filesystem::permissions(log, GetParam().before);
    prepare_log_folder(log, GetParam().private_folder);
    EXPECT_EQ(std::filesystem::status(log).permissions(), GetParam().after);
}

using P = std::filesystem::perms;
// In octal: shared 0777 becomes 1777 and a second pass changes nothing; private 0777 becomes 0775,
// so group write stays. 0700 and 0770 have no write bit for others and are left alone.
INSTANTIATE_TEST_SUITE_P(
    Modes, LogFolder,
    ::testing::Values(FolderCase{false, P::all, P::all | P::sticky_bit},
                      FolderCase{false, P::all | P::sticky_bit, P::all | P::sticky_bit},
                      FolderCase{true, P::all, P::all & ~P::others_write},
                      FolderCase{false, P::owner_all, P::owner_all},
                      FolderCase{true, P::owner_all | P::group_all, P::owner_all | P::group_all}));

// The console echo with progress records: on a terminal one line rewritten in place, ended by
// the next other record; elsewhere the records as they are.
TEST(ConsoleEcho, ProgressRecordsShareOneLineOnlyOnATerminal) {
    for (bool terminal : {true, false}) {
        // The sink is told whether it faces a terminal, so a nameless temporary file can stand for
        // both kinds of output.
        std::FILE* out = std::tmpfile();
        auto logger = std::make_shared<spdlog::logger>(
            "console", std::make_shared<LoomStderrSink>(terminal, out));
        set_output_hook(make_logger_hook(logger));
        progress_printf({2048, 4096, "Write"}, "Load 2048/4096 [50%]");
        progress_printf({4096, 4096, "Write"}, "Load 4096/4096 [100%]");
        korv_utils::printf("Flash load time cost(ms): 12");
        // Clear the hook before the stream is closed below, or a later print would write to a
        // closed FILE.
        set_output_hook({});
        logger->flush();
        // C requires a flush or reposition between writing and reading the same stream; this also
        // goes back to the start.
        std::rewind(out);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fclose(out);
        SCOPED_TRACE(text);
        // The flag doubles as the expected value: on a terminal the raw record text must be
        // missing, elsewhere it must be there.
        EXPECT_EQ(text.find("Load 2048/4096") == std::string::npos, terminal);
        EXPECT_EQ(text.find("\rWrite  50%  2048/4096 bytes") != std::string::npos, terminal);
        EXPECT_EQ(text.find("\rWrite 100%  4096/4096 bytes") != std::string::npos, terminal);
        // ESC [K erases the rest of the line, so nothing of a longer earlier state remains before
        // the line feed. The progress text may end in either word.
        EXPECT_EQ(text.find("left\x1b[K\n") != std::string::npos ||
                      text.find("bytes\x1b[K\n") != std::string::npos,
                  terminal);
        EXPECT_NE(text.find(" - INFO - "), std::string::npos);
        EXPECT_NE(text.find("Flash load time cost(ms): 12\n"), std::string::npos);
    }
}
