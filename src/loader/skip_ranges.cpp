// Sorting, merging and applying the skip ranges of a flash write.
#include "loader/skip_ranges.h"

#include <algorithm>

namespace loader {

// Pairs address i with length i, so entries past the end of the shorter list are ignored. Example:
// (0x1000, 0x1000) and (0x2000, 0x800) touch at 0x2000 and become one range, start 0x1000, length
// 0x1800, index 0.
std::vector<FlashRange> merge_skip_ranges(const std::vector<std::int64_t>& addr,
                                          const std::vector<std::int64_t>& len) {
    std::vector<FlashRange> in;
    for (std::size_t i = 0; i < addr.size() && i < len.size(); ++i) {
        if (len[i] > 0) {
            in.push_back({addr[i], len[i], 0});
        }
    }
    std::sort(in.begin(), in.end(),
              [](const FlashRange& a, const FlashRange& b) { return a.start < b.start; });
    std::vector<FlashRange> out;
    for (const auto& r : in) {
        if (!out.empty() && r.start <= out.back().start + out.back().length) {
            // The maximum keeps a range nested inside the previous one from shortening it.
            std::int64_t end = std::max(out.back().start + out.back().length, r.start + r.length);
            out.back().length = end - out.back().start;
        } else {
            out.push_back({r.start, r.length, static_cast<int>(out.size())});
        }
    }
    return out;
}

// Relies on ranges that are sorted and disjoint, as merge_skip_ranges returns them. Example: file
// [0, 100) with one range [40, 60) gives pieces {0, 40, 0} and {60, 40, 1}, and the range is
// logged.
SkipSplit split_by_skip_ranges(std::int64_t start, std::int64_t length,
                               const std::vector<FlashRange>& ranges) {
    SkipSplit out;
    std::int64_t cur = start;
    std::int64_t end = start + length;
    for (const auto& r : ranges) {
        std::int64_t r_end = r.start + r.length;
        if (r_end <= cur || r.start >= end) {
            continue;  // does not touch the rest of the file
        }
        if (r.start > cur) {
            out.pieces.push_back({cur, r.start - cur, r.index});
        }
        if (r.start > cur || r_end >= end) {
            out.logged.push_back(r);
        }
        // Clamped to the end of the file, so a range running past it leaves no tail piece below.
        cur = std::min(r_end, end);
    }
    if (cur < end) {
        out.pieces.push_back({cur, end - cur, static_cast<int>(ranges.size())});
    }
    return out;
}

namespace {

// Both intervals are half-open. With from equal to to, as for an aligned edge, it matches only a
// range strictly around that point, which pieces lying outside the ranges cannot have.
bool touches_a_range(std::int64_t from, std::int64_t to, const std::vector<FlashRange>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const FlashRange& r) {
        return r.start < to && from < r.start + r.length;
    });
}

}  // namespace

std::optional<KeptSectors> plan_kept_sectors(std::int64_t start, std::int64_t length,
                                             const std::vector<FlashRange>& pieces,
                                             const std::vector<FlashRange>& ranges) {
    KeptSectors plan;
    bool widened = false;
    for (const auto& piece : pieces) {
        std::int64_t from = piece.start, to = piece.start + piece.length;
        // Rounds outwards to sectors: a piece [0x1800, 0x2400) gets head 0x1000 and tail 0x3000.
        const std::int64_t head = from / kSectorSize * kSectorSize;
        const std::int64_t tail = (to + kSectorSize - 1) / kSectorSize * kSectorSize;
        if (touches_a_range(head, from, ranges)) {
            from = head;
            widened = true;
        }
        if (touches_a_range(to, tail, ranges)) {
            to = tail;
            widened = true;
        }
        // Compares with less-than, so pieces that merely touch at a sector border stay separate;
        // those that overlap after widening are joined.
        if (!plan.pieces.empty() && from < plan.pieces.back().start + plan.pieces.back().length) {
            FlashRange& last = plan.pieces.back();
            last.length = std::max(to, last.start + last.length) - last.start;
            last.index = piece.index;
        } else {
            plan.pieces.push_back({from, to - from, piece.index});
        }
    }
    if (!widened) {
        return std::nullopt;
    }
    // A widened piece exists here, so front() and back() are valid.
    const std::int64_t span_start = std::min(start, plan.pieces.front().start);
    const std::int64_t span_end =
        std::max(start + length, plan.pieces.back().start + plan.pieces.back().length);
    plan.span = {span_start, span_end - span_start, 0};
    std::int64_t at = span_start;
    // Walks the original pieces, not the widened ones, so the gaps are the bytes to keep. Example:
    // file [0x1000, 0x3000) with range [0x1800, 0x1900) becomes one piece over the whole file, and
    // kept holds {0x1800, 0x100, 0}.
    for (const auto& piece : pieces) {
        if (piece.start > at) {
            plan.kept.push_back({at, piece.start - at, static_cast<int>(plan.kept.size())});
        }
        at = piece.start + piece.length;
    }
    if (at < span_end) {
        plan.kept.push_back({at, span_end - at, static_cast<int>(plan.kept.size())});
    }
    return plan;
}

}  // namespace loader
