// Time source and sleeper behind one interface, so that handshakes, resets, retries and erase
// waits can be checked in microseconds of test time. Times are milliseconds unless a name says
// otherwise. A Clock is shared by reference; it must outlive every object that was given it.
#pragma once

#include <chrono>
#include <cstdint>

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic time in microseconds since an arbitrary origin.
    virtual std::int64_t now_us() = 0;
    virtual void sleep_us(std::int64_t us) = 0;

    std::int64_t now_ms() { return now_us() / 1000; }
    void sleep_ms(std::int64_t ms) { sleep_us(ms * 1000); }
};

// The real clock: steady_clock and this_thread::sleep_for.
class SystemClock : public Clock {
  public:
    std::int64_t now_us() override;
    void sleep_us(std::int64_t us) override;
    static SystemClock& instance();
};

// Test clock: sleeping only advances the time. Not thread-safe; for single-threaded tests.
class FakeClock : public Clock {
  public:
    std::int64_t now_us() override { return _now_us; }
    void sleep_us(std::int64_t us) override { _now_us += us > 0 ? us : 0; }
    void advance_us(std::int64_t us) { _now_us += us; }

  private:
    std::int64_t _now_us = 0;
};
