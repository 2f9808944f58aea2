// Sector pieces of a write range and the runs of changed sectors.
#include <gtest/gtest.h>

#include "loader/changed_sectors.h"

using loader::FlashRange;

namespace {

// Reduces the ranges to start and length so that they can be compared with plain lists; `index` is
// left out and tested separately.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const std::vector<FlashRange>& ranges) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& r : ranges) {
        out.emplace_back(r.start, r.length);
    }
    return out;
}

}  // namespace

TEST(ChangedSectors, SectorsAreCutToTheRange) {
    struct Case {
        std::int64_t start, length;
        std::vector<std::pair<std::int64_t, std::int64_t>> sectors;
    };
    // Sectors are 0x1000 bytes. The range from 0x1800 to 0x3800 is cut at 0x2000 and 0x3000,
    // giving pieces of 0x800, 0x1000 and 0x800. An empty range gives no piece.
    const Case cases[] = {
        {0x0, 0x2000, {{0x0, 0x1000}, {0x1000, 0x1000}}},
        {0x1800, 0x2000, {{0x1800, 0x800}, {0x2000, 0x1000}, {0x3000, 0x800}}},
        {0x1010, 0x10, {{0x1010, 0x10}}},
        {0x1000, 0x0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spans(loader::sectors_of(c.start, c.length)), c.sectors) << c.start;
    }
}

TEST(ChangedSectors, NeighbouringChangedSectorsFormOneRun) {
    // The range ends at 0x14800, so the first and last pieces are half sectors. The unchanged
    // third piece, at 0x12000, separates two runs of 0x800 + 0x1000 = 0x1800 bytes each.
    auto sectors = loader::sectors_of(0x10800, 0x4000);  // five pieces
    auto runs = loader::changed_runs(sectors, {true, true, false, true, true});
    EXPECT_EQ(spans(runs), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0x10800, 0x1800},
                                                                               {0x13000, 0x1800}}));
    // The index counts runs, not sectors: the second run starts at the fourth piece but has index
    // 1.
    EXPECT_EQ(runs[1].index, 1);
    EXPECT_TRUE(loader::changed_runs(sectors, std::vector<bool>(5, false)).empty());
}
