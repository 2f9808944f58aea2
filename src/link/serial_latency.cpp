// ASYNC_LOW_LATENCY through TIOCSSERIAL, and the adapter's latency_timer in sysfs.
#include "link/serial_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <fstream>

#include "core/korv_log.h"

namespace fs = std::filesystem;
namespace ku = korv_utils;

namespace {

constexpr const char* kLowTimerMs = "1";

std::optional<std::string> read_value(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    // Extraction stops at white space, so the line feed is not part of the value and it compares
    // equal to kLowTimerMs. A missing or empty file gives nullopt.
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

bool write_value(const fs::path& file, const std::string& value) {
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    out << value << '\n';
    // Closing flushes the buffer; a write the kernel refuses shows in the stream state only after
    // that.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

void SerialLatency::apply(int fd, const std::string& device) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &serial) == 0) {
            ku::printf("Low latency mode set on ", device);
        }
    }
    std::error_code ec;
    // Resolves symbolic links, because sysfs knows the port by its kernel name: a link to
    // /dev/ttyUSB0 leads to class/tty/ttyUSB0/device/latency_timer.
    fs::path tty = fs::canonical(device, ec);
    if (ec) {
        return;
    }
    fs::path timer = _sysfs / "class" / "tty" / tty.filename() / "device" / "latency_timer";
    auto previous = read_value(timer);
    // Leaving here keeps _previous unset, so restore() touches only a timer that was really
    // changed.
    if (!previous || *previous == kLowTimerMs || !write_value(timer, kLowTimerMs)) {
        return;
    }
    _timer = timer;
    _previous = previous;
    ku::printf("Latency timer of ", device, " set to ", kLowTimerMs, " ms (was ", *previous,
               " ms)");
}

void SerialLatency::restore() {
    if (!_previous) {
        return;
    }
    if (write_value(_timer, *_previous)) {
        ku::printf("Latency timer restored to ", *_previous, " ms");
    }
    // Cleared even when the write failed, which makes a second restore() do nothing.
    _previous.reset();
}
