// Sector pieces of a range and the runs of changed ones.
#include "loader/changed_sectors.h"

#include <algorithm>

namespace loader {

// Cuts a byte range at the sector boundaries and later joins touching changed pieces back into
// runs, so that comparing goes sector by sector while erasing and writing take long stretches.
std::vector<FlashRange> sectors_of(std::int64_t start, std::int64_t length) {
    std::vector<FlashRange> sectors;
    std::int64_t end = start + length;
    for (std::int64_t at = start; at < end;) {
        // For sector size S, a range from S + 16 of length S gives pieces of S - 16 and 16 bytes.
        std::int64_t next = std::min(end, (at / kSectorSize + 1) * kSectorSize);
        sectors.push_back({at, next - at, static_cast<int>(sectors.size())});
        at = next;
    }
    return sectors;
}

std::vector<FlashRange> changed_runs(const std::vector<FlashRange>& sectors,
                                     const std::vector<bool>& changed) {
    std::vector<FlashRange> runs;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (!changed[i]) {
            continue;
        }
        // Only pieces that touch are joined, so an unchanged sector between two changed ones
        // splits the run.
        if (!runs.empty() && runs.back().start + runs.back().length == sectors[i].start) {
            runs.back().length += sectors[i].length;
        } else {
            runs.push_back({sectors[i].start, sectors[i].length, static_cast<int>(runs.size())});
        }
    }
    return runs;
}

}  // namespace loader
