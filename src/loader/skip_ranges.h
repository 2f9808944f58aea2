// Skip ranges of a flash write: flash ranges that a write leaves untouched.
#pragma once

#include <cstdint>
#include <vector>

namespace loader {

struct FlashRange {
    std::int64_t start = 0;
    std::int64_t length = 0;
    int index = 0;  // number of the piece (part file) or of the range
};

// Ranges sorted by start, overlapping or touching ranges merged, empty ranges dropped.
std::vector<FlashRange> merge_skip_ranges(const std::vector<std::int64_t>& addr,
                                          const std::vector<std::int64_t>& len);

// What the merged ranges leave of the file [start, start + length): the pieces outside them in
// address order (a piece that ends at range i carries the number i, the piece after the last
// range the number of ranges), and the ranges that cut a piece out of the file or end it, which
// are logged; a range that only trims the front of what is left is passed over silently.
struct SkipSplit {
    std::vector<FlashRange> pieces;
    std::vector<FlashRange> logged;
};
SkipSplit split_by_skip_ranges(std::int64_t start, std::int64_t length,
                               const std::vector<FlashRange>& ranges);

}  // namespace loader
