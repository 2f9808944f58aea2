// In-band commands of the simulated USB bridge.
#include "sim/usb_bridge.h"

#include <algorithm>
#include <string_view>

namespace korvsim {

namespace {

constexpr std::string_view kPrefix = "KORVANTIHUB5555";
constexpr std::string_view kReset = "RESET";
constexpr std::size_t kResetLength = kPrefix.size() + kReset.size() + 2;
// A held-back command start goes on to the chip after this much quiet: it was data.
constexpr std::int64_t kHoldUs = 5'000;

bool starts_with(const Bytes& data, std::size_t at, std::string_view text) {
    return data.size() - at >= text.size() &&
           std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the command prefix, or a start of it at the very end, begins (size when nowhere).
std::size_t find_prefix(const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); ++at) {
        std::size_t n = std::min(kPrefix.size(), data.size() - at);
        if (std::equal(kPrefix.begin(), kPrefix.begin() + static_cast<std::ptrdiff_t>(n),
                       data.begin() + static_cast<std::ptrdiff_t>(at))) {
            return at;
        }
    }
    return data.size();
}

}  // namespace

long UsbBridge::command_length() const {
    if (_held.size() < kPrefix.size() + 4) {
        return -1;
    }
    const std::size_t at = kPrefix.size();
    for (std::string_view pin : {"DTR0", "RTS0", "RTS1"}) {
        if (starts_with(_held, at, pin)) {
            return static_cast<long>(kPrefix.size() + pin.size());
        }
    }
    if (starts_with(_held, at, "RESE")) {
        if (_held.size() < kResetLength) {
            return -1;
        }
        if (starts_with(_held, at, kReset)) {
            return static_cast<long>(kResetLength);
        }
    }
    return 0;
}

Bytes UsbBridge::feed(const Bytes& in) {
    if (!in.empty()) {
        _held.insert(_held.end(), in.begin(), in.end());
        _held_since_us = _clock.now_us();
    }
    Bytes out;
    while (!_held.empty()) {
        std::size_t at = find_prefix(_held);
        long length = at == 0 ? command_length() : 0;
        if (at == 0 && length < 0 && _clock.now_us() - _held_since_us < kHoldUs) {
            break;  // wait for the rest of a command
        }
        if (at == 0 && length > 0) {
            Bytes command(_held.begin(), _held.begin() + length);
            _held.erase(_held.begin(), _held.begin() + length);
            act(command);
            continue;
        }
        // Data: up to the next command start, or one byte when a non-command starts here.
        std::size_t n = at == 0 ? 1 : at;
        Bytes data(_held.begin(), _held.begin() + static_cast<std::ptrdiff_t>(n));
        _held.erase(_held.begin(), _held.begin() + static_cast<std::ptrdiff_t>(n));
        Bytes answer = _chip.feed(data);
        out.insert(out.end(), answer.begin(), answer.end());
    }
    Bytes later = _chip.poll();
    out.insert(out.end(), later.begin(), later.end());
    return out;
}

std::optional<std::int64_t> UsbBridge::next_due_us() const {
    if (_held.empty()) {
        return std::nullopt;
    }
    return _held_since_us + kHoldUs;
}

// The bridge's outputs are the pin levels: RTS is the chip's reset (0 holds it), DTR its boot
// pin (0: start from flash). RESET runs boot pin high, a reset pulse and boot pin low itself.
void UsbBridge::act(const Bytes& command) {
    const std::string name(command.begin(),
                           command.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                 command.size(), kPrefix.size() + kReset.size())));
    _chip.log_event({true, name, command});
    if (command.size() == kResetLength) {
        const std::uint8_t boot_reversed = command[kResetLength - 2];
        const std::uint8_t reset_reversed = command[kResetLength - 1];
        if (boot_reversed <= 1 && reset_reversed <= 1) {
            _chip.reset_to_boot_rom();
        }
        return;
    }
    const char pin = static_cast<char>(command[kPrefix.size()]);
    const bool high = command.back() == '1';
    if (pin == 'D') {
        _chip.set_boot_pin(high);
    } else {
        _chip.drive_reset_pin(high);
    }
    _chip.log_event({false,
                     std::string(pin == 'D' ? "boot_pin " : "reset_pin ") + (high ? "1" : "0"),
                     {},
                     true});
}

}  // namespace korvsim
