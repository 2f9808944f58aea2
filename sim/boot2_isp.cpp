// The simulated firmware's ISP console, the boot firmware's ISP handshake and its receiver.
#include "sim/boot2_isp.h"

#include <algorithm>

#include "sim/boot_rom.h"
#include "sim/flash_loader.h"
#include "sim/sim_chip.h"

namespace korvsim {

namespace {

constexpr std::uint8_t kSyncByte = 0x55;
constexpr std::uint8_t kIspStart = 0xA0;
// The firmware's restart into ISP mode; bytes that come meanwhile are lost.
constexpr std::int64_t kRebootUs = 20'000;
// How long the boot firmware waits for the sync burst, and after its shake-hand for A0.
constexpr std::int64_t kIspWindowUs = 1'000'000;
// Between the shake-hand text and the readiness text of the shake-hand chips.
constexpr std::int64_t kReadyDelayUs = 10'000;
// Longer lines are no command of the console.
constexpr std::size_t kMaxLine = 64;

const char* const kShakehandText = "Boot2 ISP Shakehand Suss\r\n";
const char* const kReadyText = "Boot2 ISP Ready\r\n";

bool line_end(std::uint8_t b) {
    return b == '\r' || b == '\n';
}

bool printable(std::uint8_t b) {
    return b >= 0x20 && b < 0x7F;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

Boot2Isp::Boot2Isp(SimChip& chip) : _chip(chip), _loader(std::make_unique<FlashLoader>(chip)) {}
Boot2Isp::~Boot2Isp() = default;

void Boot2Isp::restart() {
    _loader = std::make_unique<FlashLoader>(_chip);
    _line.clear();
    _isp_requested = false;
    _shakehand_done = false;
    _unlocked = false;
}

std::string Boot2Isp::command_name(std::uint8_t id) {
    switch (id) {
        case 0x10:
        case 0x23:
        case 0x24:
        case 0x50:
            return BootRom::command_name(id);
        default:
            return FlashLoader::command_name(id);
    }
}

bool Boot2Isp::at_isp_speed() const {
    // Unknown (0): a test feeding the chip directly has no line rate.
    return _chip.line_speed() == 0 || _chip.line_speed() == _chip.config().isp_speed;
}

void Boot2Isp::take(Bytes& input) {
    if (_chip.mode() == Mode::firmware) {
        console(input);
    } else {
        handshake(input);
    }
}

void Boot2Isp::console(Bytes& input) {
    // A firmware without the ISP console, or text at another line rate, means nothing to it.
    if (!_chip.config().firmware_isp || !at_isp_speed()) {
        input.clear();
        return;
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!line_end(input[i])) {
            if (_line.size() < kMaxLine) {
                _line += static_cast<char>(input[i]);
            }
            continue;
        }
        if (_line.empty()) {
            continue;
        }
        _chip.log_event({true, "console", text(_line)});
        const std::string line = std::exchange(_line, std::string());
        if (line == "ispboot if") {
            _isp_requested = true;
        } else if (line == "reboot" && std::exchange(_isp_requested, false)) {
            const std::int64_t now = _chip.now_us();
            _awake_us = now + kRebootUs;
            _window_end_us = _awake_us + kIspWindowUs;
            _shakehand_done = false;
            _chip.enter(Mode::isp_wait);
            input.clear();  // what comes during the restart is lost
            return;
        }
    }
    input.clear();
}

void Boot2Isp::handshake(Bytes& input) {
    const std::int64_t now = _chip.now_us();
    if (now < _awake_us) {
        input.clear();
        return;
    }
    if (now > _window_end_us) {
        // The boot firmware gave up waiting and started the firmware again.
        _chip.enter(Mode::firmware);
        console(input);
        return;
    }
    if (!at_isp_speed()) {
        input.clear();
        return;
    }
    while (!input.empty() && _chip.mode() == Mode::isp_wait) {
        if (input[0] == kSyncByte) {
            auto end =
                std::find_if(input.begin(), input.end(), [](auto b) { return b != kSyncByte; });
            Bytes burst(input.begin(), end);
            input.erase(input.begin(), end);
            _chip.note_sync();
            if (!_shakehand_done) {
                _chip.log_event({true, "sync", burst});
                answer_sync();
            }
            continue;
        }
        if (_shakehand_done && input[0] == kIspStart) {
            if (input.size() < 4) {
                return;
            }
            Bytes frame(input.begin(), input.begin() + 4);
            input.erase(input.begin(), input.begin() + 4);
            _chip.log_event({true, "isp_start", frame});
            if (frame == Bytes{kIspStart, 0, 0, 0}) {
                bool to_rom = _chip.traits().boot2_start == Boot2Start::shakehand_to_rom;
                _chip.enter(to_rom ? Mode::boot_rom : Mode::isp_receiver);
            }
            continue;
        }
        input.erase(input.begin());  // nothing the handshake knows
    }
}

void Boot2Isp::answer_sync() {
    if (_chip.traits().boot2_start == Boot2Start::ready) {
        _chip.announce("isp_ready", text(kReadyText), 0);
        _chip.enter(Mode::isp_receiver);
        return;
    }
    _chip.announce("isp_shakehand", text(kShakehandText), 0);
    _chip.announce("isp_ready", text(kReadyText), kReadyDelayUs);
    _shakehand_done = true;
    _window_end_us = _chip.now_us() + kIspWindowUs;
}

bool Boot2Isp::skip_text(Bytes& input) {
    std::size_t at = 0;
    while (at < input.size()) {
        if (line_end(input[at])) {
            ++at;
            continue;
        }
        if (at == 0 || input[at] == kSyncByte || !printable(input[at])) {
            break;
        }
        auto end = std::find_if(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(),
                                [](auto b) { return !printable(b); });
        if (end == input.end()) {
            return false;
        }
        if (!line_end(*end)) {
            break;  // no line: a frame starts here (its id may well be a letter)
        }
        at = static_cast<std::size_t>(end - input.begin());
    }
    if (at > 0) {
        _chip.log_event({true, "console", Bytes(input.begin(), input.begin() + at)});
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

Reply Boot2Isp::handle(const Bytes& frame) {
    const Bytes payload(frame.begin() + 4, frame.end());
    const Bytes& password = _chip.config().security.password;
    if (frame[0] == 0x24) {
        Reply reply = password_reply(password, payload);
        _unlocked = _unlocked || reply.now == ok_reply().now;
        return reply;
    }
    if (!password.empty() && !_unlocked) {
        return fail_reply(code::password_need);
    }
    // The boot ROM's frames carry no checksum; the receiver takes them as the boot ROM does.
    switch (frame[0]) {
        case 0x10:
            return data_reply(_chip.boot_info());
        case 0x23:
            return payload.size() == 4 ? ok_reply() : fail_reply(code::cmd_len);
        case 0x50:
            if (payload.size() != 8) {
                return fail_reply(code::memory_write_para);
            }
            _chip.ram_write(get_le32(payload, 0), Bytes(payload.begin() + 4, payload.end()));
            return ok_reply();
        default:
            return _loader->handle(frame);
    }
}

}  // namespace korvsim
