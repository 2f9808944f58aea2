// JSON lines of the frame log.
#include "sim/frame_log.h"

#include <cstdio>

#include "core/korv_error.h"

namespace korvsim {

FrameLog::FrameLog(const std::string& path) : _out(path, std::ios::out | std::ios::trunc) {
    if (!_out) {
        throw KorvError("cannot open log file " + path);
    }
}

void FrameLog::write(const FrameEvent& event, std::int64_t t_us) {
    _out << frame_log_line(event, t_us) << '\n';
    // Flushed per line, so frames already logged survive if the process is killed.
    _out.flush();
}

std::string frame_log_line(const FrameEvent& event, std::int64_t t_us) {
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    hex.reserve(event.bytes.size() * 2);
    for (auto b : event.bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    char head[64];
    // 1234567 us prints as 1234.567; the zero padding makes 5 us come out as 0.005 rather than
    // 0.5. A pin event is labelled "pin" whatever from_host says.
    std::snprintf(head, sizeof head, "{\"t_ms\":%lld.%03lld,\"dir\":\"%s\",\"cmd\":\"",
                  static_cast<long long>(t_us / 1000), static_cast<long long>(t_us % 1000),
                  event.pin         ? "pin"
                  : event.from_host ? "in"
                                    : "out");
    // Command names are plain identifiers or "?"; nothing needs escaping.
    std::string baud = event.baud != 0 ? ",\"baud\":" + std::to_string(event.baud) : "";
    // Command and hex are of variable length, so they are joined as strings; `head` holds just the
    // bounded start of the line.
    return std::string(head) + event.command + "\",\"len\":" + std::to_string(event.bytes.size()) +
           baud + ",\"hex\":\"" + hex + "\"}";
}

}  // namespace korvsim
