// SimChipPort: answers come from the simulated chip; waiting advances the fake clock.
#include "sim_chip_port.h"

#include <algorithm>

void SimChipPort::open(const std::string&, std::uint32_t baud) {
    _open = true;
    _baud = baud;
}

void SimChipPort::write(const Bytes& data) {
    _writes.push_back(data);
    Bytes answer = _chip.feed(data);
    _pending.insert(_pending.end(), answer.begin(), answer.end());
}

Bytes SimChipPort::read(std::size_t max, std::int64_t timeout_ms) {
    std::int64_t deadline = _clock.now_us() + timeout_ms * 1000;
    while (_pending.size() < max) {
        auto due = _chip.next_due_us();
        if (!due || *due > deadline) {
            _clock.advance_us(std::max<std::int64_t>(deadline - _clock.now_us(), 0));
            break;
        }
        _clock.advance_us(std::max<std::int64_t>(*due - _clock.now_us(), 0));
        Bytes more = _chip.poll();
        _pending.insert(_pending.end(), more.begin(), more.end());
    }
    std::size_t n = std::min(max, _pending.size());
    Bytes out(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(n));
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}
