// The console's progress line: the progress records of one write or read shown on a terminal as
// a single line updated in place, while the log file keeps every record.
#pragma once

#include <cstdint>
#include <string>

namespace korv_utils {

// What a progress record reports: bytes done of a transfer's total.
struct ProgressMark {
    std::int64_t done = 0;
    std::int64_t total = 0;
    const char* what = "";  // "Write", "Read"
};

// Logs `text` as korv_utils::printf does, marked as the progress record `mark`.
void progress_printf(const ProgressMark& mark, const std::string& text);

// The mark of the progress record this thread is logging right now; null for other records.
const ProgressMark* current_progress();

// "Write  45%  471040/1048576 bytes  180.2 KiB/s  0:03 left" for a transfer that has run
// `seconds` since it began; rate and time left are left out until they can be told.
std::string progress_line(const ProgressMark& mark, double seconds);

}  // namespace korv_utils
