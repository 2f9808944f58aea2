// The logger destinations of the programs: the daily log file with its once-a-day rotation and
// the console echo on standard error, both in the record format
// "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - text".
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/progress_line.h"

namespace korv_utils {

// One record line, line feed included, of a logger message.
std::string format_record(const spdlog::details::log_msg& msg);

// Daily log file. The first turnover is 24 hours after the file's modification time when it
// already exists at start, else 24 hours after start; at the first record on or after it the file
// is renamed to "<name>.YYYY-MM-DD" (the date the period began; ".1", ".2", ... are added when that
// name is taken, so no rotated file is ever replaced or deleted), a new file is started under the
// same name and the next turnover is 24 hours after that record. The file is opened at once and
// flushed after every record.
class LoomDailyFileSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Throws KorvError when the file cannot be opened or is refused (open_log_file); a file
    // refused at a later reopen only loses its records.
    LoomDailyFileSink(std::filesystem::path path, std::chrono::system_clock::time_point start);
    ~LoomDailyFileSink() override;
    LoomDailyFileSink(const LoomDailyFileSink&) = delete;
    LoomDailyFileSink& operator=(const LoomDailyFileSink&) = delete;

    std::chrono::system_clock::time_point next_rollover() const { return _rollover_at; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void open();
    void rotate(std::chrono::system_clock::time_point now);

    std::filesystem::path _path;
    std::FILE* _file = nullptr;
    std::chrono::system_clock::time_point _rollover_at;
};

// Console echo on standard error (or `out`). On a terminal the progress records of a transfer
// (korv_utils::progress_printf) are drawn as one line rewritten in place, ended by the next
// other record; elsewhere every record is written as it is.
class LoomStderrSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit LoomStderrSink(bool terminal = false, std::FILE* out = stderr)
        : _terminal(terminal), _out(out) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void draw_progress(const ProgressMark& mark, std::chrono::system_clock::time_point now);

    bool _terminal;
    std::FILE* _out;
    bool _line_open = false;  // a progress line is on the screen without its line end
    std::int64_t _last_done = 0;
    std::int64_t _last_total = 0;
    std::chrono::system_clock::time_point _began;
};

}  // namespace korv_utils
