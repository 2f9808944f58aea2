// The bar's failure sentence.
#include "app/gui/run_state.h"

#include <cctype>
#include <regex>

#include "core/korv_error_codes.h"
#include "core/text_util.h"

namespace desk {

namespace {

// Turns a failure into one sentence, trying the most specific explanation first. A chip mismatch
// wins outright; then the prefixes are stripped and two known port messages are matched; then a
// tool code is looked for and worded by its family. Text without a code is shown as it is, with
// only a capital and a full stop added.
std::string as_sentence(std::string text) {
    if (text.empty()) {
        return "The operation failed.";
    }
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') {
        text += '.';
    }
    return text;
}

// A failure's earlier layers each put "Error: " in front; one sentence needs none of them.
std::string without_error_prefix(std::string text) {
    static const std::string prefix = "Error: ";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // "Error: Error: x" becomes "x", while an "Error: " further in stays.
    while (text.rfind(prefix, 0) == 0) {
        text.erase(0, prefix.size());
    }
    return text;
}

// The sentence of a tool code by its family; `w` is the code's message in words.
std::string code_sentence(int code, const std::string& w) {
    if (code == 0x0001 || code == 0x0050 || code == 0x0051) {
        return "The chip did not answer (" + w +
               "): check the port, the cable and that the chip is in its boot mode.";
    }
    if (code == 0x0003) {
        return "The flash loader could not be started on the chip (" + w +
               "): most likely the chosen chip type is not the chip on the port.";
    }
    if (code == 0x0009) {
        return "OpenOCD could not be reached (" + w + "): check the probe and its connection.";
    }
    if (code == 0x000B) {
        return "The chip's loader configuration is missing (" + w + ").";
    }
    if (code >= 0x0020 && code <= 0x0025) {
        return "The efuses could not be read or written (" + w + ").";
    }
    // Tested before the two ranges below because they contain these codes: 0x0043 lies in 0x0030
    // to 0x0045, and 0x0069 and 0x0070 lie in 0x0060 to 0x0091. Moved lower, this branch would
    // never be reached.
    if (code == 0x0043 || code == 0x0069 || code == 0x0070) {
        return "The flash on the chip was not recognised (" + w + ").";
    }
    if (code >= 0x0030 && code <= 0x0045) {
        return "The flash refused the operation (" + w + ").";
    }
    if (code >= 0x0060 && code <= 0x0091) {
        return "The images or keys of the run are incomplete (" + w +
               "): check the image rows and the key settings.";
    }
    if (code == 0x0092) {
        return "The flash OTP region could not be locked (" + w + ").";
    }
    if (code == 0x0005 || code == 0xFFFF) {
        return "Programming failed after every retry (" + w +
               "): the log above says which step the chip refused.";
    }
    return "The chip's loader stopped the operation (" + w + ").";
}

// The four-digit tool code of an error text of the form {"ErrorCode": "0036", ...}; nullopt
// for any other text.
std::optional<std::string> tool_code_in(const std::string& error_text) {
    static const std::regex json(R"re(\{\s*"ErrorCode"\s*:\s*"([0-9A-Fa-f]{4})")re");
    std::smatch m;
    if (!std::regex_search(error_text, m, json)) {
        return std::nullopt;
    }
    return m[1].str();
}

}  // namespace

std::string failure_sentence(const std::string& error_text, const FailureFacts& facts) {
    // Without a chip seen or a chip chosen there is nothing to compare, and the error text
    // decides.
    if (facts.chip_seen && !facts.chip_chosen.empty() && *facts.chip_seen != facts.chip_chosen) {
        return "Wrong chip: the chip on the port is a " + *facts.chip_seen + ", but " +
               facts.chip_chosen + " is chosen under Chip.";
    }
    const std::string text = without_error_prefix(error_text);
    if (text.find("HAS NO COM PORT") != std::string::npos) {
        return "No port is chosen: pick the chip's serial port under Port/SN.";
    }
    if (text.rfind("cannot open port", 0) == 0) {
        return as_sentence("The port is gone or held by another program: " + text);
    }
    const auto code = tool_code_in(text);
    if (!code) {
        return as_sentence(text);
    }
    const auto& table = korv_utils::eflash_loader_error_code();
    const std::string upper = korv_utils::to_upper(*code);
    const auto it = table.find(upper);
    // The message as words inside a sentence: "FLASH WRITE FAIL" -> "flash write fail".
    const std::string w =
        it != table.end() ? korv_utils::to_lower(it->second) : "tool code " + upper;
    // The pattern admitted exactly four hex digits, so `stoi` cannot throw and the value is at
    // most 0xFFFF. For example "0036" gives 0x36, which falls in 0x0030 to 0x0045 and reads as a
    // refused flash operation.
    return code_sentence(std::stoi(upper, nullptr, 16), w);
}

}  // namespace desk
