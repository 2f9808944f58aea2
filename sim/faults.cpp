// Parsing and consuming injected faults.
#include "sim/faults.h"

#include <charconv>
#include <sstream>

namespace korvsim {

namespace {

// An empty last field is lost, since getline yields nothing after a trailing separator:
// "drop:sync:" gives two parts and fails the field count in parse_fault. An empty field in the
// middle is kept as an empty string.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, sep)) {
        parts.push_back(part);
    }
    return parts;
}

// The whole text must be digits of the base: "12x" fails because parsing stops before its end, and
// a value above 32 bits fails through ec.
bool to_number(const std::string& text, std::uint32_t& out, int base = 10) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

struct KindInfo {
    const char* name;
    FaultKind kind;
    std::size_t fields;  // including kind and command
};

constexpr KindInfo kKinds[] = {
    {"refuse", FaultKind::refuse, 4}, {"silent", FaultKind::silent, 2},
    {"digest", FaultKind::digest, 2}, {"drop", FaultKind::drop, 3},
    {"flip", FaultKind::flip, 3},     {"slow", FaultKind::slow, 3},
    {"weak", FaultKind::weak, 3},
};

bool shapes_answer(FaultKind kind) {
    return kind != FaultKind::refuse && kind != FaultKind::weak;
}

}  // namespace

std::optional<Fault> parse_fault(const std::string& text, std::string& error) {
    auto parts = split(text, ':');
    const KindInfo* info = nullptr;
    for (const auto& k : kKinds) {
        if (!parts.empty() && parts[0] == k.name) {
            info = &k;
        }
    }
    // The order matters: parts[1] is read after the size has matched, and every entry of kKinds
    // asks for at least two fields.
    if (info == nullptr || parts.size() != info->fields || parts[1].empty()) {
        error = "fault '" + text +
                "' is not one of refuse:NAME:COUNT:CODE, silent:NAME, digest:NAME, "
                "drop:NAME:INDEX, flip:NAME:INDEX, slow:NAME:MS, weak:NAME:BIT";
        return std::nullopt;
    }
    Fault fault{info->kind, parts[1]};
    bool ok = true;
    // A zero count is refused because take_refusal decrements before it tests for zero, so 0 would
    // wrap round. Four hex digits keep the code within 16 bits, which makes the narrowing there
    // lossless.
    if (info->kind == FaultKind::refuse) {
        ok = to_number(parts[2], fault.count) && fault.count > 0 && parts[3].size() == 4 &&
             to_number(parts[3], fault.arg, 16);
    } else if (info->fields == 3) {
        ok = to_number(parts[2], fault.arg);
    }
    if (!ok) {
        error = "fault '" + text + "' has a bad number";
        return std::nullopt;
    }
    return fault;
}

std::optional<std::uint16_t> FaultPlan::take_refusal(const std::string& command) {
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (it->kind == FaultKind::refuse && it->command == command) {
            auto code = static_cast<std::uint16_t>(it->arg);
            // With a count of 2, the first call leaves 1 and the fault stays armed; the second
            // reaches 0 and removes it.
            if (--it->count == 0) {
                _faults.erase(it);
            }
            return code;
        }
    }
    return std::nullopt;
}

std::optional<Fault> FaultPlan::take_answer_fault(const std::string& command) {
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (shapes_answer(it->kind) && it->command == command) {
            // Copied out first, because erase invalidates the iterator. One fault is taken per
            // call, in the order they were added; further ones for the command wait for later
            // calls.
            Fault fault = *it;
            _faults.erase(it);
            return fault;
        }
    }
    return std::nullopt;
}

// The predicate edits `data` as well as choosing what to erase. Bit 133 lies in byte 16, so for a
// write at 16 it is data[0] with mask 0x20. Testing for a byte below `addr` first keeps the
// unsigned subtraction from wrapping.
void FaultPlan::weaken(const std::string& command, std::uint32_t addr, Bytes& data) {
    std::erase_if(_faults, [&](const Fault& fault) {
        if (fault.kind != FaultKind::weak || fault.command != command || fault.arg / 8 < addr ||
            fault.arg / 8 - addr >= data.size()) {
            return false;
        }
        auto& byte = data[fault.arg / 8 - addr];
        auto bit = static_cast<std::uint8_t>(1U << (fault.arg % 8));
        bool sets = (byte & bit) != 0;
        byte &= static_cast<std::uint8_t>(~bit);
        // A write that has this bit clear leaves the fault armed for a later one.
        return sets;
    });
}

void apply_answer_fault(const Fault& fault, Bytes& answer) {
    switch (fault.kind) {
        case FaultKind::digest:
            // A digest answer is "OK", a 16-bit length and the 32 digest bytes.
            if (answer.size() >= 36) {
                answer[answer.size() - 1] ^= 0x01;
            }
            break;
        case FaultKind::drop:
            // An index past the end leaves the answer unchanged.
            if (fault.arg < answer.size()) {
                answer.erase(answer.begin() + fault.arg);
            }
            break;
        case FaultKind::flip:
            if (fault.arg < answer.size()) {
                answer[fault.arg] ^= 0xFF;
            }
            break;
        default:
            break;
    }
}

}  // namespace korvsim
