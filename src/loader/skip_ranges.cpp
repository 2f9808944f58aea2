// Sorting, merging and applying the skip ranges of a flash write.
#include "loader/skip_ranges.h"

#include <algorithm>

namespace loader {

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
            std::int64_t end = std::max(out.back().start + out.back().length, r.start + r.length);
            out.back().length = end - out.back().start;
        } else {
            out.push_back({r.start, r.length, static_cast<int>(out.size())});
        }
    }
    return out;
}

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
        cur = std::min(r_end, end);
    }
    if (cur < end) {
        out.pieces.push_back({cur, end - cur, static_cast<int>(ranges.size())});
    }
    return out;
}

}  // namespace loader
