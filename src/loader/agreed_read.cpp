// Reading a range until two answers in different shapes agree.
#include "loader/agreed_read.h"

#include <algorithm>
#include <vector>

#include "core/korv_utils.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

namespace {

// Small enough that one read of an efuse block or an OTP region takes several.
constexpr std::int64_t kLargestPiece = 64;
constexpr std::int64_t kPieceStep = 16;

}  // namespace

// Half the chunk, rounded down to a multiple of 16 and capped at 64: 256 gives 64, 100 gives 48,
// and 31 gives 0, meaning no second shape.
std::int64_t loader::second_shape_piece(std::int64_t chunk) {
    return std::min(kLargestPiece, chunk / 2 / kPieceStep * kPieceStep);
}

loader::AgreedRead loader::read_until_agreed(std::int64_t length, std::int64_t piece,
                                             int retry_limit, const PrepareRetry& prepare_retry,
                                             const RangeRead& read) {
    // A piece as long as the range or longer would not cut it differently.
    const bool two_shapes = piece > 0 && piece < length;
    // Index 0 holds answers to the operation's own commands, index 1 those read in pieces. All are
    // kept, so an answer may agree with any earlier one and not just the last.
    std::vector<Bytes> seen[2];
    for (int n = 0;; ++n) {
        const bool in_pieces = two_shapes && n % 2 == 1;
        auto answer = read({in_pieces, n == 0});
        if (!answer) {
            return {AgreedRead::Outcome::refused, {}};
        }
        // An answer of the wrong length is not kept, but it still uses up an attempt.
        if (static_cast<std::int64_t>(answer->size()) == length) {
            // Looks in the other shape's answers; with a single shape both come from index 0.
            const std::vector<Bytes>& others = seen[two_shapes && !in_pieces ? 1 : 0];
            if (std::find(others.begin(), others.end(), *answer) != others.end()) {
                return {AgreedRead::Outcome::agreed, std::move(*answer)};
            }
            seen[in_pieces ? 1 : 0].push_back(std::move(*answer));
        }
        if (n == 0) {
            continue;
        }
        // The first two reads are not retries: a limit of 2 allows four reads, n = 0 to 3.
        if (n - 1 >= retry_limit) {
            return {AgreedRead::Outcome::disagreed, {}};
        }
        ku::printf("Read data differs from the data read before");
        prepare_retry();
    }
}

void loader::report_failed_read(const AgreedRead& read, const std::string& what, ToolCode code) {
    if (read.outcome == AgreedRead::Outcome::refused) {
        ku::printf("Error: ", what, " failed");
    } else {
        ku::printf("Error: ", what, ": no two reads returned the same data");
    }
    print_error_code(code);
}

std::optional<Bytes> loader::read_in_commands(std::int64_t address, std::int64_t length,
                                              std::int64_t chunk, const CommandRead& command,
                                              const ReadProgress& done) {
    Bytes data;
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    for (std::int64_t at = 0; at < length;) {
        std::int64_t n = std::min(chunk, length - at);
        // A chunk of zero or less would never advance the loop, so it counts as a failed command.
        auto part = n <= 0 ? std::nullopt : command(address + at, n);
        if (!part) {
            return std::nullopt;
        }
        data.insert(data.end(), part->begin(), part->end());
        // Moves by the length asked for. A short part therefore makes the joined data shorter than
        // the range, which read_until_agreed refuses to count.
        at += n;
        if (done) {
            done(at);
        }
    }
    return data;
}
