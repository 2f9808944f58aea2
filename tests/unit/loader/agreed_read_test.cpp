// Reading a range until answers in the two shapes agree.
#include <gtest/gtest.h>

#include "loader/agreed_read.h"

using loader::AgreedRead;

namespace {

// Both have the requested length of 4 and differ in the third byte, so content alone tells them
// apart.
const Bytes kTrue = {1, 2, 3, 4};
const Bytes kBad = {1, 2, 0xFC, 4};

struct AgreeCase {
    const char* what;
    std::int64_t piece;  // 0: one shape
    // Answers in the order of the reads; an empty optional stands for a refused read.
    std::vector<std::optional<Bytes>> answers;
    AgreedRead::Outcome outcome;
    std::size_t reads;
};

class AgreedReads : public testing::TestWithParam<AgreeCase> {};

}  // namespace

// Asks for 4 bytes with a retry limit of 2, which lets the cases run to at most four reads.
TEST_P(AgreedReads, AgreeAcrossShapesWithinTheRetries) {
    const AgreeCase& c = GetParam();
    std::vector<bool> shapes;
    AgreedRead r = loader::read_until_agreed(
        4, c.piece, 2, [] {},
        [&](const loader::ReadPass& pass) {
            // Checked before the pass is recorded, so `shapes` is still empty on the first read.
            EXPECT_EQ(pass.first, shapes.empty());
            shapes.push_back(pass.in_pieces);
            // `at` throws when more reads are made than the case has answers, so a surplus read
            // cannot go unnoticed.
            return c.answers.at(shapes.size() - 1);
        });
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.data, c.outcome == AgreedRead::Outcome::agreed ? kTrue : Bytes());
    EXPECT_EQ(shapes.size(), c.reads);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Reads alternate, starting with the whole range and using pieces on the second and
        // fourth; with a piece size of 0 no read is in pieces.
        EXPECT_EQ(shapes[i], c.piece != 0 && i % 2 == 1);
    }
}

// In "first_corrupted" the second and third reads agree across the shapes, so three reads are
// enough. Equal answers shorter than the range do not count as agreement, and a refusal ends the
// reading at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgreedReads,
    testing::Values(
        AgreeCase{"one_shape_two_equal", 0, {kTrue, kTrue}, AgreedRead::Outcome::agreed, 2},
        AgreeCase{"two_shapes_equal", 2, {kTrue, kTrue}, AgreedRead::Outcome::agreed, 2},
        AgreeCase{"first_corrupted", 2, {kBad, kTrue, kTrue}, AgreedRead::Outcome::agreed, 3},
        // the same corruption in every answer of one shape is never taken
        AgreeCase{"one_shape_always_corrupted",
                  2,
                  {kBad, kTrue, kBad, kTrue},
                  AgreedRead::Outcome::disagreed,
                  4},
        AgreeCase{"short_answers",
                  0,
                  {Bytes{1}, Bytes{1}, Bytes{1}, Bytes{1}},
                  AgreedRead::Outcome::disagreed,
                  4},
        AgreeCase{"refused", 2, {kTrue, std::nullopt}, AgreedRead::Outcome::refused, 2}),
    [](const auto& info) { return std::string(info.param.what); });
