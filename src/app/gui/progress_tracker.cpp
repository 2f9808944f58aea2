// Progress arithmetic across several images.
#include "app/gui/progress_tracker.h"

namespace desk {

std::optional<int> ProgressTracker::on_progress(std::int64_t current, std::int64_t total,
                                                const std::string& tag) {
    std::lock_guard lock(_mutex);
    if (tag == "program1") {
        _bytes_before = current;
        _total_bytes = total;
    } else if (tag == "program2") {
        _image_bytes = current;
        _total_bytes = total;
    } else if (tag == "APP_WR" && total > 0 && _total_bytes > 0) {
        // Whole numbers throughout: (50 / 150 * 300 + 100) * 100 / 400 must give 50, which
        // floating point reaches as 49.999...
        const __int128 numerator = (static_cast<__int128>(current) * _image_bytes +
                                    static_cast<__int128>(_bytes_before) * total) *
                                   100;
        const __int128 denominator = static_cast<__int128>(total) * _total_bytes;
        return static_cast<int>(numerator / denominator);
    }
    return std::nullopt;
}

}  // namespace desk
