// The bar's percentage from the bytes of a write, or of a verify-only compare.
#include "app/gui/progress_tracker.h"

namespace desk {

std::optional<int> ProgressTracker::on_event(const run_events::RunEvent& event) {
    using run_events::Phase;
    const auto* bytes = std::get_if<run_events::BytesDone>(&event);
    if (bytes == nullptr || bytes->total <= 0 ||
        (bytes->phase != Phase::write && bytes->phase != Phase::otp &&
         bytes->phase != Phase::efuse && bytes->phase != Phase::verify)) {
        return std::nullopt;
    }
    return static_cast<int>(static_cast<__int128>(bytes->done) * 100 / bytes->total);
}

}  // namespace desk
