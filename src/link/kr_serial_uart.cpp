// The serial link: port life cycle, byte transfer, modem lines, USB bridge commands and reset.
#include "link/kr_serial_uart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <string_view>

#include "core/korv_utils.h"

namespace {

constexpr int kOpenAttempts = 3;
constexpr int kBridgeCommandGapMs = 50;
constexpr std::size_t kRawReadMax = 4096;
// Far longer than the gap between two bytes of one answer, even through a USB converter that
// hands bytes over in batches.
constexpr std::int64_t kQuietMs = 20;

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

std::string host_system_name() {
#if defined(_WIN32)
    return "Windows";
#elif defined(__APPLE__)
    return "Darwin";
#elif defined(__linux__)
    return "Linux";
#else
    return "Other";
#endif
}

std::string bare_device_name(const std::string& device) {
    return device.substr(0, device.find(" ("));
}

bool is_korvanti_bridge(const std::vector<SerialPortInfo>& ports, const std::string& device,
                        const std::string& system) {
    if (system != "Windows" && system != "Linux" && system != "Darwin") {
        return false;
    }
    const std::string wanted = upper(bare_device_name(device));
    for (const SerialPortInfo& port : ports) {
        if (port.name.empty()) {
            continue;
        }
        if (system == "Windows" && contains(port.description, "Virtual")) {
            continue;
        }
        const std::string hwid = upper(port.hwid);
        if (upper(port.name) == wanted &&
            (contains(hwid, "PID=FFFF") || contains(hwid, "PID=7A3D:B210"))) {
            return true;
        }
    }
    return false;
}

KRSerialUart::KRSerialUart(SerialPort& port, Clock& clock, std::string system)
    : _port(port), _clock(clock), _system(std::move(system)) {}

bool KRSerialUart::repeat_init(const LinkOpenParams& params) {
    const std::uint32_t speed = params.speed == 0 ? kIspSpeed : params.speed;
    try {
        if (!_port.is_open()) {
            _speed = speed;
            const std::string name = bare_device_name(params.device);
            // Recorded upper-cased for the port list comparison; opened as given, because
            // device paths on Linux and macOS are case-sensitive.
            _device = upper(name);
            open_port(name);
        } else {
            _port.set_baud(speed);
            _speed = speed;
        }
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    _chip_type = params.chip_type;
    _chip_name = params.chip_name;
    return _port.is_open();
}

void KRSerialUart::open_port(const std::string& name) {
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        try {
            _port.open(name, _speed);
            // A port that opens after all (an adapter plugged in again) is no longer the cause.
            korv_utils::clear_failure_cause();
            return;
        } catch (const std::exception& e) {
            korv_utils::printf(e.what());
            // No pause after the last attempt: nothing follows that could profit from it.
            if (attempt < kOpenAttempts) {
                _clock.sleep_ms(1000);
            } else {
                // The run goes on and fails at the handshake, whose code does not say that
                // the port was the trouble; the front ends the run with this sentence.
                korv_utils::set_failure_cause(e.what());
            }
        }
    }
}

void KRSerialUart::write(const Bytes& frame) {
    if (_port.is_open()) {
        _port.write(frame);
    }
}

std::int64_t KRSerialUart::timeout_ms() const {
    return static_cast<std::int64_t>(std::llround(_timeout_s * 1000.0));
}

ReadResult KRSerialUart::read(std::size_t n) {
    ReadResult result;
    if (!_port.is_open()) {
        result.complete = n == 0;
        return result;
    }
    // The time-out bounds the whole answer: a part of it must not buy the rest another full
    // time-out, nor bytes that trickle in keep the read alive for ever.
    const std::int64_t deadline_ms = _clock.now_ms() + timeout_ms();
    try {
        while (result.data.size() < n) {
            const std::int64_t left_ms = std::max<std::int64_t>(deadline_ms - _clock.now_ms(), 0);
            const Bytes got = _port.read(n - result.data.size(), left_ms);
            if (got.empty()) {
                break;
            }
            append(result.data, got);
        }
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    result.complete = result.data.size() == n;
    return result;
}

Bytes KRSerialUart::raw_read() {
    if (!_port.is_open()) {
        return {};
    }
    Bytes waiting = _port.read(kRawReadMax, 0);
    return waiting.empty() ? _port.read(1, timeout_ms()) : waiting;
}

void KRSerialUart::clear_buf() {
    if (_port.is_open()) {
        _port.discard_input();
    }
}

void KRSerialUart::discard_late_answer() {
    if (!_port.is_open()) {
        return;
    }
    // An answer still on its way (a long one takes a while on a slow line) is let in first, so
    // that its tail cannot pose as the start of the next answer.
    const std::int64_t end_ms = _clock.now_ms() + timeout_ms();
    while (!_port.read(kRawReadMax, kQuietMs).empty() && _clock.now_ms() < end_ms) {
    }
    _port.discard_input();
}

void KRSerialUart::close() {
    if (_port.is_open()) {
        _port.close();
    }
}

void KRSerialUart::set_dtr(int level) {
    if (_port.is_open()) {
        _port.set_dtr(level != 0);
    }
}

void KRSerialUart::set_rts(int level) {
    if (_port.is_open()) {
        _port.set_rts(level != 0);
    }
}

std::optional<std::uint32_t> KRSerialUart::get_baudrate() const {
    if (!_port.is_open()) {
        return std::nullopt;
    }
    return _port.baud();
}

void KRSerialUart::set_baudrate(std::uint32_t baud) {
    if (_port.is_open()) {
        _port.set_baud(baud);
    }
}

bool KRSerialUart::_is_korvanti_chip() {
    try {
        return is_korvanti_bridge(_port.list_ports(), _device, _system);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        return false;
    }
}

void KRSerialUart::kr_usb_serial_write(int cutoff_time, bool reset_revert) {
    korv_utils::printf("USB serial port");
    Bytes command = text_bytes("KORVANTIHUB5555RESET");
    command.push_back(cutoff_time > 1000 ? 1 : 0);
    command.push_back(reset_revert ? 1 : 0);
    try {
        write(command);
        _clock.sleep_ms(kBridgeCommandGapMs);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
}

void KRSerialUart::write_bridge_commands() {
    write(text_bytes("KORVANTIHUB5555DTR0"));
    _clock.sleep_ms(kBridgeCommandGapMs);
    write(text_bytes("KORVANTIHUB5555RTS0"));
    _clock.sleep_ms(kBridgeCommandGapMs);
    write(text_bytes("KORVANTIHUB5555RTS1"));
}

void KRSerialUart::toggle_reset_lines() {
    set_dtr(1);
    _clock.sleep_ms(kBridgeCommandGapMs);
    set_rts(1);
    _clock.sleep_ms(kBridgeCommandGapMs);
    set_rts(0);
}

void KRSerialUart::reset() {
    // macOS cannot tell a bridge from a plain converter, so it gets both sequences.
    if (_system == "Darwin") {
        write_bridge_commands();
        clear_buf();
        toggle_reset_lines();
    } else if (_is_korvanti_chip()) {
        write_bridge_commands();
    } else {
        toggle_reset_lines();
    }
}
