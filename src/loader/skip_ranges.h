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

// The pieces of the file [start, start + length) that lie outside the merged ranges, in address
// order. A piece that ends at range i carries the number i; the piece after the last range
// carries the number of ranges.
std::vector<FlashRange> split_by_skip_ranges(std::int64_t start, std::int64_t length,
                                             const std::vector<FlashRange>& ranges);

// The ranges that cut a piece out of the file or end it, as logged before writing the pieces.
std::vector<FlashRange> skipped_ranges(std::int64_t start, std::int64_t length,
                                       const std::vector<FlashRange>& ranges);

}  // namespace loader
