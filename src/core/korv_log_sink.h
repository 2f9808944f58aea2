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
    // Throws KorvError when the file cannot be opened.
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

// Console echo on standard error.
class LoomStderrSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
};

}  // namespace korv_utils
