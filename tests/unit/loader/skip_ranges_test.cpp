// Flash ranges of a write: skip ranges merged and the pieces of a file they leave, and the
// sectors of a range with the runs of changed ones.
#include "loader/skip_ranges.h"
#include "loader/changed_sectors.h"

#include <gtest/gtest.h>

using loader::FlashRange;

namespace {

std::vector<std::pair<std::int64_t, std::int64_t>> spans(const std::vector<FlashRange>& r) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& x : r) {
        out.emplace_back(x.start, x.length);
    }
    return out;
}

}  // namespace

TEST(SkipRanges, SortedMergedAndEmptyDropped) {
    auto r =
        loader::merge_skip_ranges({0x5000, 0x1000, 0x1800, 0x9000}, {0x100, 0x1000, 0x1000, 0});
    EXPECT_EQ(spans(r), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0x1000, 0x1800},
                                                                            {0x5000, 0x100}}));
}

struct SplitCase {
    const char* name;
    std::int64_t start, length, skip_at, skip_len;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, PiecesOutsideTheRange) {
    const auto& c = GetParam();
    auto ranges = loader::merge_skip_ranges({c.skip_at}, {c.skip_len});
    EXPECT_EQ(spans(loader::split_by_skip_ranges(c.start, c.length, ranges).pieces), c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, SplitTest,
    ::testing::Values(SplitCase{"hole", 0, 0x3000, 0x1000, 0x1000, {{0, 0x1000}, {0x2000, 0x1000}}},
                      SplitCase{"inside", 0x1000, 0x100, 0x1000, 0x1000, {}},
                      SplitCase{"before", 0x4000, 0x100, 0x1000, 0x1000, {{0x4000, 0x100}}},
                      SplitCase{"front", 0x1800, 0x1000, 0x1000, 0x1000, {{0x2000, 0x800}}},
                      SplitCase{"tail", 0, 0x1800, 0x1000, 0x1000, {{0, 0x1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkipRanges, PieceNumbersNameThePartFiles) {
    auto ranges = loader::merge_skip_ranges({0x1000}, {0x1000});
    auto pieces = loader::split_by_skip_ranges(0, 0x3000, ranges).pieces;
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].index, 0);
    EXPECT_EQ(pieces[1].index, 1);
}

TEST(ChangedSectors, SectorsAreCutToTheRange) {
    struct Case {
        std::int64_t start, length;
        std::vector<std::pair<std::int64_t, std::int64_t>> sectors;
    };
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
    auto sectors = loader::sectors_of(0x10800, 0x4000);  // five pieces
    auto runs = loader::changed_runs(sectors, {true, true, false, true, true});
    EXPECT_EQ(spans(runs), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0x10800, 0x1800},
                                                                               {0x13000, 0x1800}}));
    EXPECT_EQ(runs[1].index, 1);
    EXPECT_TRUE(loader::changed_runs(sectors, std::vector<bool>(5, false)).empty());
}
