// Unchanged sectors of a flash write: the file is compared with the flash sector by sector
// (kSectorSize, the erase unit), and only the runs of sectors that differ are erased and written.
#pragma once

#include <cstdint>
#include <vector>

#include "loader/skip_ranges.h"

namespace loader {

// The sectors that [start, start + length) touches, in address order, the first and the last cut
// to the range; `index` is the piece's position in the list.
std::vector<FlashRange> sectors_of(std::int64_t start, std::int64_t length);

// Neighbouring pieces marked in `changed` joined into runs, numbered from 0 in address order.
std::vector<FlashRange> changed_runs(const std::vector<FlashRange>& sectors,
                                     const std::vector<bool>& changed);

}  // namespace loader
