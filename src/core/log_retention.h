// How long the log folder keeps its logs: every run saves a run log and every day starts a daily
// log, so at program start the oldest go once they are too old or too many bytes in total.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace korv_utils {

struct LogLimits {
    std::chrono::hours max_age{24 * 90};
    std::uintmax_t max_bytes = std::uintmax_t{1} << 30;
};

// The limits from the settings LOOM_LOG_KEEP_DAYS (whole days) and LOOM_LOG_KEEP_BYTES (bytes,
// or a number with the suffix K, M or G for KiB, MiB, GiB); an unset or empty one keeps its
// default (90 days, 1 GiB). Throws KorvError naming the setting when a value is not of that form.
LogLimits log_limits();

// Removes from `dir` the logs of this user, files only, never a link: run logs
// ("<YYYYmmddHHMMSS>_<key word>.log", also with the "_<n>" of a second save in the same second) and
// daily logs ("loomdesk_YYYYMMDD.log" and its turned-over files). First every one last written more
// than max_age before `now`, then, oldest first, as many as it takes to bring all of them,
// `current` included, to max_bytes. `current`, the daily log the program writes, is never removed;
// nor is anything else in the folder (the records, journals).
void prune_logs(const std::filesystem::path& dir, const std::filesystem::path& current,
                const LogLimits& limits, std::chrono::system_clock::time_point now);

}  // namespace korv_utils
