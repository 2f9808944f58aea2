// The log folder's limits and the removal of the logs beyond them.
#include "core/log_retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/korv_error.h"

namespace korv_utils {
namespace fs = std::filesystem;

namespace {

// The whole number at the start of `text` and what follows it; nullopt without digits.
std::optional<std::pair<std::uintmax_t, std::string_view>> leading_number(std::string_view text) {
    std::uintmax_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For an unsigned type from_chars takes neither leading blanks nor a minus sign and reports a
    // number too large for the type as an error, so " 7", "-7" and an overflowing value give
    // nullopt, never a wrapped number.
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// The whole text must be the number: "30" gives 30, while "30d" leaves "d" behind and is refused.
std::optional<std::uintmax_t> days_of(std::string_view text) {
    const auto number = leading_number(text);
    // Beyond a million days the age limit would overflow the clock; nobody keeps logs that long.
    if (!number || !number->second.empty() || number->first > 1000000) {
        return std::nullopt;
    }
    return number->first;
}

// The suffix becomes a shift count: "512K" is 512 shifted by 10, or 524288. It must be exactly one
// capital letter, so "512k" and "512KB" are refused.
std::optional<std::uintmax_t> bytes_of(std::string_view text) {
    const auto number = leading_number(text);
    if (!number) {
        return std::nullopt;
    }
    const std::string_view suffix = number->second;
    int shift = 0;
    if (suffix == "K") {
        shift = 10;
    } else if (suffix == "M") {
        shift = 20;
    } else if (suffix == "G") {
        shift = 30;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    // Checked before shifting, because a shift silently drops the high bits: with a 64-bit type
    // "17179869184G" would come out as 0.
    if (number->first > (UINTMAX_MAX >> shift)) {
        return std::nullopt;
    }
    return number->first << shift;
}

// The setting's value, or nullopt when it is unset or empty; throws `what` for a bad one.
template <typename Parse>
std::optional<std::uintmax_t> setting(const char* name, Parse parse, const char* what) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    // This asks whether the parser returned a value, not whether it is nonzero, so a setting of
    // "0" counts as given.
    if (auto value = parse(text)) {
        return value;
    }
    throw KorvError(std::string("The setting ") + name + "=" + text + " is not " + what);
}

// regex_match must cover the whole name, so a longer name that merely contains a log name does not
// qualify. The patterns are static and so compiled once.
bool is_log_name(const std::string& name) {
    static const std::regex run_log(R"(\d{14}_.*\.log)");
    static const std::regex daily_log(R"(loomdesk_\d{8}\.log(\..+)?)");
    return std::regex_match(name, run_log) || std::regex_match(name, daily_log);
}

struct LogFile {
    fs::path path;
    std::chrono::system_clock::time_point written;
    std::uintmax_t size = 0;
};

std::vector<LogFile> own_logs(const fs::path& dir, const fs::path& current) {
    std::vector<LogFile> logs;
    std::error_code ec;
    // With `ec` given, a folder that cannot be opened yields no entries, and the list stays empty
    // instead of an exception ending the start.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        struct stat st {};
        // The path comparison is textual: `current` is recognised only when spelled as `dir`
        // followed by its name. lstat looks at a link itself, so a link fails the regular file
        // test whatever it points to.
        if (entry.path() == current || !is_log_name(entry.path().filename().string()) ||
            ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        logs.push_back({entry.path(), written, static_cast<std::uintmax_t>(st.st_size)});
    }
    // Oldest first is what prune_logs relies on when it removes logs for their size.
    std::sort(logs.begin(), logs.end(),
              [](const LogFile& a, const LogFile& b) { return a.written < b.written; });
    return logs;
}

}  // namespace

LogLimits log_limits() {
    LogLimits limits;
    if (auto days = setting("LOOM_LOG_KEEP_DAYS", days_of, "a whole number of days")) {
        limits.max_age = std::chrono::hours(24 * static_cast<std::int64_t>(*days));
    }
    if (auto bytes = setting("LOOM_LOG_KEEP_BYTES", bytes_of,
                             "a number of bytes (with K, M or G for KiB, MiB, GiB)")) {
        limits.max_bytes = *bytes;
    }
    return limits;
}

void prune_logs(const fs::path& dir, const fs::path& current, const LogLimits& limits,
                std::chrono::system_clock::time_point now) {
    std::error_code ec;
    // The current log may not exist yet; it then counts as 0 bytes.
    const std::uintmax_t current_size = fs::file_size(current, ec);
    std::uintmax_t total = ec ? 0 : current_size;
    std::vector<LogFile> kept;
    for (const LogFile& log : own_logs(dir, current)) {
        // A log exactly max_age old stays. Those that stay are added to the total, so the size
        // pass below starts from what the age pass left.
        if (now - log.written > limits.max_age) {
            fs::remove(log.path, ec);
        } else {
            kept.push_back(log);
            total += log.size;
        }
    }
    // `kept` has the order of own_logs. With a limit of 100, a current log of 30 and kept logs of
    // 50 and 40, the total is 120; removing the 50 leaves 70 and the loop ends. If `current` alone
    // is over the limit, the loop tries every other log and then stops.
    for (const LogFile& log : kept) {
        if (total <= limits.max_bytes) {
            break;
        }
        // Only a removal that happened lowers the total; after a failed one the loop goes on to
        // the next log.
        if (fs::remove(log.path, ec)) {
            total -= log.size;
        }
    }
}

}  // namespace korv_utils
