// The daily log file sink with its rotation, and the console echo sink.
#include "core/korv_log_sink.h"

#include <sys/stat.h>

#include <ctime>

#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/log_file_guard.h"
#include "core/text_util.h"

namespace korv_utils {
namespace {

// Formats logger records as text lines and writes them to a daily file or a console stream. Both
// sinks work in sink_it_ and flush_, which spdlog's base_sink calls with its mutex held, so
// records from several threads do not mix. The file sink first rotates when the turnover is due,
// then reopens if no file is open, then writes. The console sink asks current_progress whether a
// transfer is being shown and either redraws one line or prints a full record.
constexpr auto kPeriod = std::chrono::hours(24);

std::string local_date(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

// A free name for the rotated file: never overwrite an earlier one.
std::filesystem::path rotated_name(const std::filesystem::path& path, const std::string& date) {
    std::filesystem::path target = path.string() + "." + date;
    for (int n = 1; std::filesystem::exists(target); ++n) {
        target = path.string() + "." + date + "." + std::to_string(n);
    }
    return target;
}

}  // namespace

std::string format_record(const spdlog::details::log_msg& msg) {
    auto level = spdlog::level::to_string_view(msg.level);
    std::string out = record_time_stamp(msg.time);
    out += " - ";
    out += to_upper(std::string_view(level.data(), level.size()));
    out += " - ";
    out.append(msg.payload.data(), msg.payload.size());
    out += '\n';
    return out;
}

LoomDailyFileSink::LoomDailyFileSink(std::filesystem::path path,
                                     std::chrono::system_clock::time_point start)
    : _path(std::move(path)), _rollover_at(start + kPeriod) {
    // An existing file continues its period across restarts. If it was last written 30 hours ago,
    // its turnover passed 6 hours ago and the first record rotates it.
    struct stat st {};
    if (::stat(_path.c_str(), &st) == 0) {
        _rollover_at = std::chrono::system_clock::from_time_t(st.st_mtime) + kPeriod;
    }
    open();
}

LoomDailyFileSink::~LoomDailyFileSink() {
    if (_file != nullptr) {
        std::fclose(_file);
    }
}

void LoomDailyFileSink::open() {
    _file = open_log_file(_path);
}

// Leaves _file null; the caller, sink_it_, then opens the new file.
void LoomDailyFileSink::rotate(std::chrono::system_clock::time_point now) {
    if (_file != nullptr) {
        std::fclose(_file);
        _file = nullptr;
    }
    std::error_code ec;
    // Must run before _rollover_at moves on, since the date comes from the old value: a turnover
    // due on 3 May at 09:00 names the file after 2 May. A failed rename is put in ec and does not
    // throw.
    std::filesystem::rename(_path, rotated_name(_path, local_date(_rollover_at - kPeriod)), ec);
    // Counting from the record, not from the missed turnover, means one rotation is enough after
    // several idle days.
    _rollover_at = now + kPeriod;
}

void LoomDailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (msg.time >= _rollover_at) {
        rotate(msg.time);
    }
    if (_file == nullptr) {
        // A failure to write the log cannot be reported; the next record tries again.
        try {
            open();
        } catch (const KorvError&) {
            return;
        }
    }
    std::string record = format_record(msg);
    std::fwrite(record.data(), 1, record.size(), _file);
    std::fflush(_file);
}

void LoomDailyFileSink::flush_() {
    if (_file != nullptr) {
        std::fflush(_file);
    }
}

void LoomStderrSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (const ProgressMark* mark = current_progress(); _terminal && mark != nullptr) {
        draw_progress(*mark, msg.time);
        return;
    }
    // A progress line has no line end of its own; without this the record would continue on the
    // same row.
    if (_line_open) {
        std::fputc('\n', _out);
        _line_open = false;
    }
    std::string record = format_record(msg);
    std::fwrite(record.data(), 1, record.size(), _out);
}

void LoomStderrSink::draw_progress(const ProgressMark& mark,
                                   std::chrono::system_clock::time_point now) {
    // A transfer begins where the count falls back or the total changes.
    if (!_line_open || mark.total != _last_total || mark.done < _last_done) {
        if (_line_open) {
            std::fputc('\n', _out);
        }
        _began = now;
    }
    _last_done = mark.done;
    _last_total = mark.total;
    _line_open = true;
    double seconds = std::chrono::duration<double>(now - _began).count();
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the row, so a shorter text leaves no remains of a longer one.
    std::string line = "\r" + progress_line(mark, seconds) + "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), _out);
    // With no line end written, a line-buffered stream would hold the text back until later.
    std::fflush(_out);
}

void LoomStderrSink::flush_() {
    std::fflush(_out);
}

}  // namespace korv_utils
