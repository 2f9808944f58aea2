// Reads whose answers carry no check on the line (efuse, flash OTP): a corrupted answer looks
// like any other. Such a range is read until two answers agree. A line that corrupts the same
// answer byte every time corrupts two equally cut reads alike, so the range is read in two
// shapes in turn: in the operation's own commands and in small pieces, which put every byte at
// another place in its answer; answers count as agreeing only across the two shapes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/tool_code.h"

namespace loader {

struct ReadPass {
    bool in_pieces = false;  // the second shape: commands of `piece` bytes
    bool first = false;      // the first read of the range (the one that reports progress)
};

struct AgreedRead {
    enum class Outcome { agreed, refused, disagreed };
    Outcome outcome = Outcome::refused;
    Bytes data;
};

// One read of the range in the given shape; nullopt when the chip refused it (its caller has
// logged why).
using RangeRead = std::function<std::optional<Bytes>(const ReadPass&)>;

// Makes the link ready for one more attempt (the session's retry: "Retry", late answers
// dropped).
using PrepareRetry = std::function<void()>;

// Reads twice, then once more after each mismatch, at most `retry_limit` times, each after
// `prepare_retry`. `piece` 0: the range is too short to be cut otherwise, and two reads in the
// operation's own commands must agree. Answers of another length than `length` never agree.
AgreedRead read_until_agreed(std::int64_t length, std::int64_t piece, int retry_limit,
                             const PrepareRetry& prepare_retry, const RangeRead& read);

// For a read that did not agree: logs "Error: <what> failed" (refused) or that no two reads
// agreed, and records `code`.
void report_failed_read(const AgreedRead& read, const std::string& what, ToolCode code);

// The piece size of the second shape for a range read in commands of up to `chunk` bytes:
// smaller than the commands, a multiple of 16 (the secure channel's block); 0 when none fits.
std::int64_t second_shape_piece(std::int64_t chunk);

// One command: the bytes at `address`; nullopt when the chip refused.
using CommandRead = std::function<std::optional<Bytes>(std::int64_t address, std::int64_t length)>;

// Hears the bytes read so far after each command.
using ReadProgress = std::function<void(std::int64_t done)>;

// The range read in commands of at most `chunk` bytes, joined. nullopt as soon as a command
// fails.
std::optional<Bytes> read_in_commands(std::int64_t address, std::int64_t length, std::int64_t chunk,
                                      const CommandRead& command, const ReadProgress& done = {});

}  // namespace loader
