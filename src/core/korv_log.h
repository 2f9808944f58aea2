// The one log output function `printf`, the run log buffer and the daily log file.
//
// Every message of the programs goes through korv_utils::printf. It stamps the message with the
// local time of day ("[HH:MM:SS.mmm] - "), applies the branding word replacement of the chip
// catalogue, appends the line to the run log buffer (when collecting is on) and hands the trimmed
// line to the output hook. Without a hook the line goes to standard output; a program routes its
// "standard output" into its logger or log view by installing a hook (make_logger_hook).
//
// Thread safety: every function here may be called from any thread. The run log buffer, its flag,
// the hook and the time source are each guarded by a lock of their own that is never held while
// calling out (the hook runs without any lock held).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/korv_text.h"

namespace spdlog {
class logger;
}

namespace korv_utils {

// Receives each emitted log line, already trimmed, without a line end. Called with no lock held.
using OutputHook = std::function<void(std::string_view line)>;

// Source of the local wall-clock time used for every time stamp and file name (tests inject a
// fixed time). The returned time is interpreted in the local time zone.
using TimeSource = std::function<std::chrono::system_clock::time_point()>;

namespace detail {
void emit_message(std::string message);
}

// Logs the concatenated text forms of all values (see korv_text.h), nothing between them.
// An empty message only flushes the output. Never throws on its own account.
// Call it qualified (korv_utils::printf): the one-text overload below makes an unqualified call
// under `using namespace korv_utils` ambiguous with the C printf instead of silently picking it.
template <typename... Args>
void printf(const Args&... args) {
    detail::emit_message(to_text(args...));
}
inline void printf(const char* message) {
    detail::emit_message(message ? message : "");
}

// Switches collecting into the run log buffer on or off (on at program start). Switching it off
// does not empty the buffer at once; the next printed line does.
void local_log_enable(bool on = false);
bool local_log_enabled();
// A copy of the run log buffer: every emitted line (untrimmed) followed by "\n".
std::string local_log_data();

// Writes the run log buffer to a new file "<app_path>/<directory>/<YYYYmmddHHMMSS>_<key_word>.log"
// (the directory "log" is log_path(), the per-user log folder of a read-only install; local time
// of saving) when collecting is on, then empties the buffer (also when collecting is off). When
// that name is taken (another run saved in the same second) the first free of "…_2.log",
// "…_3.log", ... is used; nothing is replaced. Returns the path of the file written, which the
// open run traces of the calling thread also note (RunTrace::run_log); nullopt when collecting
// is off or the write failed. A write failure is logged through printf and does not throw.
std::optional<std::filesystem::path> local_log_save(const std::string& directory = "log",
                                                    const std::string& key_word = "");

// Opens the daily log "<log_path>/loomdesk_YYYYMMDD.log" (date of the first call) on the root
// logger at level debug, with the record format "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - text" and the
// daily rotation of LoomDailyFileSink. With console_echo the same records also go to standard
// error. Then removes the logs of the folder beyond its limits (prune_logs with log_limits()),
// never the daily log just opened. Creates the log folder with the user's umask
// (prepare_log_folder: sticky when others may write "log" of the application directory; a per-user
// folder without write access for others). Returns the root logger; calling it again returns the
// same logger without adding sinks, unless the "log" directory has vanished since: then the
// directory and the file are set up anew (the caller keeps other threads from logging meanwhile).
// Throws KorvError when the file cannot be opened or is refused (open_log_file), or when a limit's
// setting is not readable.
std::shared_ptr<spdlog::logger> record_log(bool console_echo);

// The standard output replacement of the programs: trims the text, splits it into lines and logs
// every non-blank line, trimmed, as one INFO record on the logger. The logger must outlive the
// hook's use.
OutputHook make_logger_hook(std::shared_ptr<spdlog::logger> logger);

// Installs the output hook; an empty hook restores writing to standard output.
void set_output_hook(OutputHook hook);

// Installs the time source; an empty source restores the system clock.
void set_time_source(TimeSource source);
std::chrono::system_clock::time_point log_now();

// "[HH:MM:SS.mmm]" of the given time in the local time zone (milliseconds truncated).
std::string log_time_stamp(std::chrono::system_clock::time_point when);
// "YYYY-MM-DD HH:MM:SS,mmm" of the given time in the local time zone (daily log records).
std::string record_time_stamp(std::chrono::system_clock::time_point when);

// Replaces, pair by pair in table order, every occurrence of each "from" by its "to".
std::string apply_word_replacement(std::string message);

}  // namespace korv_utils
