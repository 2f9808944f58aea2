// What the progress bar says about a run, as a person reads it: the failure of an operation as
// one sentence (the tool code's message in words, with the likely cause where the run learnt
// more) instead of the error code store's JSON. The log keeps the exact texts; this is only the
// bar's wording.
#pragma once

#include <optional>
#include <string>

namespace desk {

// What the bar compares besides the error text: the chip chosen and the chip the run met.
struct FailureFacts {
    std::string chip_chosen;               // chip type of the "Chip" entry, e.g. "kr530"
    std::optional<std::string> chip_seen;  // chip type from the chip's boot information
};

// One sentence that says why the operation failed, ending with a full stop. `error_text` is the
// front's error text (JSON, a message, or a message that already begins with "Error: ").
std::string failure_sentence(const std::string& error_text, const FailureFacts& facts);

}  // namespace desk
