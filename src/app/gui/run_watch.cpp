// Following a run through its events.
#include "app/gui/run_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace desk {

namespace {

using run_events::Phase;

// The phases whose bytes the bar and the speed follow.
bool is_transfer(Phase phase) {
    return phase == Phase::write || phase == Phase::read || phase == Phase::verify;
}

// The end shown is inclusive: address 0x10000 with length 0x20000 gives 0x10000–0x2FFFF. A zero or
// negative length shows the address twice instead of wrapping below it.
std::string range_text(std::uint64_t address, std::int64_t length) {
    char text[64];
    const auto last = address + static_cast<std::uint64_t>(length > 0 ? length - 1 : 0);
    std::snprintf(text, sizeof text, "0x%05llX\u20130x%05llX",
                  static_cast<unsigned long long>(address), static_cast<unsigned long long>(last));
    return text;
}

}  // namespace

// Updates the open phases, the current file, the written images and the last byte report from one
// event; event types not named here change nothing. `speed` and `left_on_chip` only read that
// state, so events must arrive in the order they happened.
void RunWatch::on_event(const run_events::RunEvent& event, std::int64_t now_ms) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, run_events::PhaseStarted>) {
                _phases.push_back(e.phase);
                _erase_started |= e.phase == Phase::erase;
                // An erase phase opening inside an image leaves `writing` false, which is how
                // `left_on_chip` tells a partly erased range from a partly written one.
                if (Image* image = open_image();
                    image && (e.phase == Phase::write || e.phase == Phase::otp)) {
                    image->writing = true;
                }
            } else if constexpr (std::is_same_v<E, run_events::PhaseEnded>) {
                // The search runs from the back to find the innermost phase of this kind.
                // `std::next(it).base()` is the forward iterator to that same element, so it is
                // removed together with phases nested in it that never reported an end. An end
                // without a matching start is ignored.
                if (auto it = std::find(_phases.rbegin(), _phases.rend(), e.phase);
                    it != _phases.rend()) {
                    _phases.erase(std::next(it).base(), _phases.end());
                }
            } else if constexpr (std::is_same_v<E, run_events::FileStarted>) {
                _current_file = e.file;
                // Files started inside a verify or read phase set the current file but add no
                // image, as they change nothing on the chip.
                if (writes()) {
                    _written.push_back({e.address, e.length, e.flash_otp, false});
                }
            } else if constexpr (std::is_same_v<E, run_events::FileEnded>) {
                if (Image* image = open_image()) {
                    // A file that ended with a failure keeps `done` false, so it still counts as
                    // the open image and is reported as partial.
                    image->done = e.ok;
                }
                _current_file.clear();
            } else if constexpr (std::is_same_v<E, run_events::BytesDone>) {
                on_bytes(e, now_ms);
            }
        },
        event);
}

bool RunWatch::within(Phase phase) const {
    return std::find(_phases.begin(), _phases.end(), phase) != _phases.end();
}

bool RunWatch::writes() const {
    // A write's images start before their own erase and write phases open.
    return !within(Phase::verify) && !within(Phase::read);
}

RunWatch::Image* RunWatch::open_image() {
    // Only the last image can be open. The pointer goes into `_written`, so it must not be kept
    // across a later `push_back`.
    return _written.empty() || _written.back().done ? nullptr : &_written.back();
}

void RunWatch::on_bytes(const run_events::BytesDone& bytes, std::int64_t now_ms) {
    if (!is_transfer(bytes.phase)) {
        return;
    }
    // The clock restarts when the transfer phase changes, so a verify after a write is not
    // averaged over the write's time. The first report sets both times equal, and no rate exists
    // until a later one.
    if (!_bytes || _bytes->phase != bytes.phase) {
        _first_bytes_ms = now_ms;
    }
    _bytes = bytes;
    _last_bytes_ms = now_ms;
}

TransferSpeed RunWatch::speed(std::int64_t now_ms) const {
    TransferSpeed s;
    s.elapsed_ms = now_ms;
    if (!_bytes) {
        return s;
    }
    s.done = _bytes->done;
    s.total = _bytes->total;
    // The rate of the bytes moved so far over the time they took, measured up to the last
    // report: between two reports nothing is known to have moved.
    const std::int64_t took = _last_bytes_ms - _first_bytes_ms;
    // Both conditions keep the rate above zero for the division below. With 2048 of 5120 bytes
    // done in 1000 ms the rate is 2048 bytes per second; the remaining 3072 bytes need 1.5 s,
    // rounded up to 2000 ms.
    if (took > 0 && s.done > 0) {
        s.bytes_per_s = static_cast<double>(s.done) * 1000.0 / static_cast<double>(took);
        // Rounded up: "0:00 left" would read as done while bytes are still to go.
        s.left_ms = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(s.total - s.done) / s.bytes_per_s) * 1000.0);
    }
    return s;
}

std::string RunWatch::left_on_chip() const {
    if (_written.empty()) {
        return _erase_started ? "flash partly erased, nothing written yet"
                              : "nothing on the chip changed";
    }
    std::size_t whole = 0;
    for (const Image& image : _written) {
        whole += image.done ? 1 : 0;
    }
    const std::string images = std::to_string(whole) + (whole == 1 ? " image" : " images");
    // Since images are written in order, the last one decides the phrase. If it is unfinished, its
    // range leads, as in "flash 0x10000–0x2FFFF partly written; 2 images before it written whole".
    const Image& last = _written.back();
    if (last.done) {
        return images + " written whole";
    }
    std::string text = std::string(last.flash_otp ? "flash OTP " : "flash ") +
                       range_text(last.address, last.length) +
                       (last.writing ? " partly written" : " partly erased");
    if (whole > 0) {
        text += "; " + images + " before it written whole";
    }
    return text;
}

// Fractions of a second are dropped, so 7999 ms gives "0:07". From 3600 s on, hours appear:
// 3725000 ms gives "1:02:05".
std::string clock_text(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return text;
}

std::string rate_text(double bytes_per_s) {
    char text[32];
    if (bytes_per_s >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytes_per_s / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytes_per_s / 1024.0);
    }
    return text;
}

// One decimal is always printed: 831488 bytes give "812.0 KiB" and 1572864 give "1.5 MiB". One
// byte short of a mebibyte still takes the KiB branch and rounds to "1024.0 KiB".
std::string size_text(std::int64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    }
    return text;
}

}  // namespace desk
