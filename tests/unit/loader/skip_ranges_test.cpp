// Flash ranges of a write: skip ranges merged, the pieces of a file they leave and the sectors
// those pieces must keep, and the sectors of a range with the runs of changed ones.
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

struct KeptCase {
    const char* name;
    std::int64_t skip_at, skip_len;
    // the pieces to write and the kept parts for a file at 0x10000 of 0x4F00 bytes; no pieces
    // when the erases stay clear of the range
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces, kept;
};

class KeptSectorsTest : public ::testing::TestWithParam<KeptCase> {};

// A piece whose erase would take skip range bytes with a sector covers that sector whole; pieces
// sharing a sector become one; everything of the span outside the file's own bytes is kept.
TEST_P(KeptSectorsTest, WidensThePiecesThatShareASectorWithARange) {
    const auto& c = GetParam();
    auto ranges = loader::merge_skip_ranges({c.skip_at}, {c.skip_len});
    auto split = loader::split_by_skip_ranges(0x10000, 0x4F00, ranges);
    auto plan = loader::plan_kept_sectors(0x10000, 0x4F00, split.pieces, ranges);
    if (c.pieces.empty()) {
        EXPECT_FALSE(plan.has_value());
        return;
    }
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(spans(plan->pieces), c.pieces);
    EXPECT_EQ(spans(plan->kept), c.kept);
    EXPECT_EQ(plan->span.start, 0x10000);
    EXPECT_EQ(plan->span.start + plan->span.length,
              plan->pieces.back().start + plan->pieces.back().length);
    EXPECT_EQ(plan->pieces.back().index, split.pieces.back().index);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, KeptSectorsTest,
    ::testing::Values(
        KeptCase{"aligned", 0x11000, 0x1000, {}, {}},
        KeptCase{"start_off_sector",
                 0x11800,
                 0x1800,
                 {{0x10000, 0x2000}, {0x13000, 0x1F00}},
                 {{0x11800, 0x1800}}},
        KeptCase{"end_off_sector",
                 0x12000,
                 0x1900,
                 {{0x10000, 0x2000}, {0x13000, 0x1F00}},
                 {{0x12000, 0x1900}}},
        KeptCase{"in_one_sector", 0x12800, 0x100, {{0x10000, 0x4F00}}, {{0x12800, 0x100}}},
        // after the file's end, in its last sector: the rest of that sector is kept as well
        KeptCase{"after_the_file", 0x14F80, 0x100, {{0x10000, 0x5000}}, {{0x14F00, 0x100}}}),
    [](const auto& info) { return std::string(info.param.name); });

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
