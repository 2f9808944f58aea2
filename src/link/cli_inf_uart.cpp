// The serial console: open with a chip reset into normal start-up, a reader thread that logs
// each line the chip prints, and close.
#include "link/cli_inf_uart.h"

#include <algorithm>

#include "core/korv_error.h"
#include "core/korv_log.h"
#include "link/posix_serial_port.h"

namespace {

// The reader wakes this often to notice a close; the chip's own pace is far slower.
constexpr std::int64_t kReadSliceMs = 100;
constexpr std::size_t kReadChunk = 256;

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// "korvanti" for a Korvanti USB bridge, "general" for another listed port; a port that is not
// listed keeps the mode found before.
std::string port_mode(const std::vector<SerialPortInfo>& ports, const std::string& name,
                      const std::string& current) {
    for (const auto& port : ports) {
        if (port.name == name) {
            const bool bridge = port.hwid.find("VID:PID=7A3D:B210") != std::string::npos ||
                                port.hwid.find("VID:PID=FFFF:FFFF") != std::string::npos;
            return bridge ? "korvanti" : "general";
        }
    }
    return current;
}

int speed_from_text(const std::string& text) {
    std::size_t used = 0;
    int speed = 0;
    try {
        speed = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || speed <= 0) {
        throw KorvError("invalid speed " + text);
    }
    return speed;
}

}  // namespace

CliInfUart::CliInfUart(int speed)
    : CliInfUart(
          speed, [] { return std::make_unique<PosixSerialPort>(); }, SystemClock::instance()) {}

CliInfUart::CliInfUart(int speed, PortFactory factory, Clock& clock)
    : _speed(speed), _factory(std::move(factory)), _clock(clock) {}

CliInfUart::~CliInfUart() {
    close();
}

bool CliInfUart::is_open() const {
    return _open;
}

std::string CliInfUart::mode() const {
    return _mode;
}

std::string CliInfUart::last_line() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _last_line;
}

bool CliInfUart::open(const std::string& port, const std::string& speed) {
    if (port.empty()) {
        korv_utils::printf("Serial port is not found");
        return false;
    }
    if (_open) {
        return false;
    }
    if (_reader.joinable()) {
        _reader.join();  // a reader that ended on a lost port
    }
    _port_name = port.substr(0, port.find(" ("));
    try {
        _port = _factory();
        _mode = port_mode(_port->list_ports(), _port_name, _mode);
        korv_utils::printf("serial type is ", _mode);
        if (!speed.empty()) {
            _speed = speed_from_text(speed);
        }
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        return false;
    }
    try {
        _port->open(_port_name, static_cast<std::uint32_t>(_speed));
    } catch (const std::exception&) {
        _port.reset();
        korv_utils::printf("Open ", _port_name, " Fail");
        return false;
    }
    try {
        reset_chip();
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        _port.reset();
        return false;
    }
    _open = true;
    _running = true;
    _reader = std::thread(&CliInfUart::reader_loop, this);
    korv_utils::printf("Open ", _port_name, " Success");
    return true;
}

void CliInfUart::reset_chip() {
    if (_mode == "korvanti") {
        _port->write(text_bytes("KORVANTIHUB5555DTR0"));
        _clock.sleep_ms(10);
        _port->write(text_bytes("KORVANTIHUB5555RTS0"));
        _clock.sleep_ms(10);
        _port->write(text_bytes("KORVANTIHUB5555RTS1"));
        return;
    }
    _port->set_dtr(true);
    _port->set_rts(true);
    _clock.sleep_ms(10);
    _port->set_rts(false);
    _clock.sleep_ms(10);
}

bool CliInfUart::close() {
    if (!_open) {
        if (_reader.joinable()) {
            _reader.join();
        }
        return true;
    }
    try {
        // The reader is stopped before the port goes, so that it never reads a closed port.
        _running = false;
        if (_reader.joinable()) {
            _reader.join();
        }
        _port->set_dtr(true);
        _port->close();
        _open = false;
        korv_utils::printf("Close ", _port_name, " Success");
        return true;
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        return false;
    }
}

void CliInfUart::reader_loop() {
    std::string line;
    while (_running) {
        Bytes chunk;
        try {
            chunk = _port->read(kReadChunk, kReadSliceMs);
        } catch (const std::exception&) {
            // The adapter went away: the console closes itself.
            _port->close();
            _open = false;
            _running = false;
            return;
        }
        for (std::uint8_t byte : chunk) {
            take_byte(byte, line);
        }
    }
}

void CliInfUart::take_byte(std::uint8_t byte, std::string& line) {
    if (byte >= 0x80 || byte == '\n') {
        return;  // parts of multi-byte characters never reach the log
    }
    if (byte != '\r') {
        line += static_cast<char>(byte);
        return;
    }
    if (!line.empty()) {
        korv_utils::printf(line);
        std::lock_guard<std::mutex> lock(_mutex);
        _last_line = line;
    }
    line.clear();
}
