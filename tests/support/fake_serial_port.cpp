// The scripted serial port of the unit tests.
#include "support/fake_serial_port.h"

#include <algorithm>

#include "core/korv_error.h"

namespace {
// The sync sender writes as fast as it can; keeping every burst would only eat memory. Line
// changes and the other events are always kept.
constexpr std::size_t kMaxEvents = 20000;
}  // namespace

// Plays a serial port and a clock in memory, so that time-outs cost no real waiting. A write is
// recorded and then answered by the next queued reply or, without one, by the responder; the
// answer joins the input queue that read empties. Events take their time from the clock while the
// port's mutex is held, so a clock must never call back into the port.
std::int64_t LockedFakeClock::now_us() {
    std::lock_guard lock(_mutex);
    return _now_us;
}

void LockedFakeClock::sleep_us(std::int64_t us) {
    std::lock_guard lock(_mutex);
    // A negative sleep counts as zero, so the time never runs backwards.
    _now_us += std::max<std::int64_t>(us, 0);
}

// The caller must hold _mutex; it is not recursive, so locking it here as well would deadlock.
void FakeSerialPort::record(std::string what, Bytes data, std::int64_t value) {
    if (what != "write" || _events.size() < kMaxEvents) {
        _events.push_back({_clock.now_us(), std::move(what), std::move(data), value});
    }
}

void FakeSerialPort::open(const std::string& name, std::uint32_t baud) {
    std::lock_guard lock(_mutex);
    ++_open_calls;
    // A failing open is counted in _open_calls but leaves no event and no change to the port.
    // After fail_opens(2), two opens throw and the third succeeds.
    if (_failing_opens > 0) {
        --_failing_opens;
        throw KorvError("cannot open port " + name + ": No such file or directory");
    }
    _open = true;
    _name = name;
    _baud = baud;
    record("open", {}, baud);
}

bool FakeSerialPort::is_open() const {
    std::lock_guard lock(_mutex);
    return _open;
}

void FakeSerialPort::close() {
    std::lock_guard lock(_mutex);
    // Only the flag changes: waiting input, queued replies and the recorded events survive a
    // close.
    _open = false;
    record("close");
}

Bytes FakeSerialPort::read(std::size_t max, std::int64_t timeout_ms) {
    Bytes out;
    {
        std::lock_guard lock(_mutex);
        while (out.size() < max && !_input.empty()) {
            out.push_back(_input.front());
            _input.pop_front();
        }
    }
    // With 3 bytes waiting, read(8, 100) returns those 3 and moves the clock on by 100000 us; a
    // read that is filled costs no time. The sleep happens after the lock is released, so a writer
    // is not held up.
    if (out.size() < max) {
        _clock.sleep_us(timeout_ms * 1000);
    }
    return out;
}

void FakeSerialPort::write(const Bytes& data) {
    Responder responder;
    Bytes reply;
    {
        std::lock_guard lock(_mutex);
        if (!_open) {
            throw KorvError("write: port not open");
        }
        record("write", data);
        // A queued reply wins over the responder even when it is empty, which is how a test
        // scripts silence for one write.
        if (!_replies.empty()) {
            reply = std::move(_replies.front());
            _replies.pop_front();
        } else {
            responder = _responder;
        }
    }
    // Called without the lock, so that a responder may look at the port (its speed, say).
    if (responder) {
        reply = responder(data);
    }
    // The lock is taken afresh because the responder ran without it; the reply becomes readable
    // only from here on.
    std::lock_guard lock(_mutex);
    _input.insert(_input.end(), reply.begin(), reply.end());
}

void FakeSerialPort::discard_input() {
    std::lock_guard lock(_mutex);
    _input.clear();
    record("discard");
}

void FakeSerialPort::set_dtr(bool level) {
    std::lock_guard lock(_mutex);
    record("DTR", {}, level ? 1 : 0);
}

void FakeSerialPort::set_rts(bool level) {
    std::lock_guard lock(_mutex);
    record("RTS", {}, level ? 1 : 0);
}

void FakeSerialPort::set_baud(std::uint32_t baud) {
    std::lock_guard lock(_mutex);
    _baud = baud;
    record("baud", {}, baud);
}

std::uint32_t FakeSerialPort::baud() const {
    std::lock_guard lock(_mutex);
    return _baud;
}

std::vector<SerialPortInfo> FakeSerialPort::list_ports() {
    std::lock_guard lock(_mutex);
    return _ports;
}

void FakeSerialPort::reply_next_write(Bytes reply) {
    std::lock_guard lock(_mutex);
    _replies.push_back(std::move(reply));
}

void FakeSerialPort::set_responder(Responder responder) {
    std::lock_guard lock(_mutex);
    _responder = std::move(responder);
}

void FakeSerialPort::push_input(const Bytes& data) {
    std::lock_guard lock(_mutex);
    _input.insert(_input.end(), data.begin(), data.end());
}

void FakeSerialPort::fail_opens(int count) {
    std::lock_guard lock(_mutex);
    _failing_opens = count;
}

void FakeSerialPort::set_ports(std::vector<SerialPortInfo> ports) {
    std::lock_guard lock(_mutex);
    _ports = std::move(ports);
}

std::vector<FakeSerialPort::Event> FakeSerialPort::events() const {
    std::lock_guard lock(_mutex);
    return _events;
}

Bytes FakeSerialPort::written() const {
    Bytes all;
    // The lock is taken inside events(), which writes() calls, so this method must not hold it.
    // Writes dropped by the event limit are missing from the result.
    for (const Bytes& w : writes()) {
        all.insert(all.end(), w.begin(), w.end());
    }
    return all;
}

std::vector<Bytes> FakeSerialPort::writes() const {
    std::vector<Bytes> out;
    for (const Event& e : events()) {
        if (e.what == "write") {
            out.push_back(e.data);
        }
    }
    return out;
}

std::string FakeSerialPort::opened_name() const {
    std::lock_guard lock(_mutex);
    return _name;
}

int FakeSerialPort::open_calls() const {
    std::lock_guard lock(_mutex);
    return _open_calls;
}

std::vector<std::string> FakeSerialPort::line_trace(std::int64_t from_us) const {
    std::vector<std::string> out;
    std::int64_t origin = -1;
    for (const Event& e : events()) {
        const bool line = e.what == "RTS" || e.what == "DTR";
        if (e.at_us < from_us || (!line && e.what != "write")) {
            continue;
        }
        // The first event that passes the filter becomes time zero, not from_us itself; -1 means
        // none has been seen yet.
        if (origin < 0) {
            origin = e.at_us;
        }
        // The division drops part milliseconds: with the origin at 5000 us, an event at 105900 us
        // is shown as 100.
        const std::string at = std::to_string((e.at_us - origin) / 1000) + " ";
        out.push_back(line ? at + e.what + " " + std::to_string(e.value)
                           : at + "write " + std::to_string(e.data.size()));
    }
    return out;
}
