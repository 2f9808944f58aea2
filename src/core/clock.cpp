// The real clock.
#include "core/clock.h"

#include <thread>

// steady_clock keeps timeouts right when the host's time is set.
std::int64_t SystemClock::now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemClock::sleep_us(std::int64_t us) {
    // A wait already used up (zero or negative) returns at once.
    if (us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}
