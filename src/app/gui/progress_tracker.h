// The download's bar from the run events: one percentage over all images of a write, from the
// bytes the write phase has moved (or a verify-only run has compared) of the bytes of all its
// images.
#pragma once

#include <optional>

#include "loader/run_events.h"

namespace desk {

// BytesDone of the write, flash OTP, efuse or verify phase yields floor(done * 100 / total); every
// other event yields nothing. Called on the worker thread; keeps no state.
class ProgressTracker {
  public:
    static std::optional<int> on_event(const run_events::RunEvent& event);
};

}  // namespace desk
