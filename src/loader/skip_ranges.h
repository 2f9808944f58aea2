// Skip ranges of a flash write: flash ranges that a write leaves untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace loader {

// The flash's erase unit: an erase takes every sector its range touches, whole.
constexpr std::int64_t kSectorSize = 4096;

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

// A write whose erases would reach into skip ranges, made safe. Each piece is erased before it
// is written, and an erase takes whole sectors, so a piece that ends or starts inside a sector
// holding skip range bytes would erase them. Such a piece is widened to the whole sector, and
// pieces that come to share a sector become one piece (numbered as the last of them); the bytes
// a widened piece covers beyond the file's own are kept: read from the flash before the write and
// written back as they were.
struct KeptSectors {
    FlashRange span;                 // everything the write reaches: the file and widened sectors
    std::vector<FlashRange> pieces;  // the pieces to write, in address order
    // The parts of `span` outside the file's own bytes (the pieces of split_by_skip_ranges): the
    // skip ranges within it and the rest of the widened sectors, in address order.
    std::vector<FlashRange> kept;
};
// nullopt when no erase of the file's pieces reaches into a range: the pieces are written as
// they are. `pieces` are those of split_by_skip_ranges for the file [start, start + length).
std::optional<KeptSectors> plan_kept_sectors(std::int64_t start, std::int64_t length,
                                             const std::vector<FlashRange>& pieces,
                                             const std::vector<FlashRange>& ranges);

}  // namespace loader
