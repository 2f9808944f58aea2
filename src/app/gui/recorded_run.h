// A desktop operation as a recorded run: the device records (LOOM_DB, else devices.sqlite in the
// log folder) are opened and the run's row inserted before the operation reaches the chip, and
// completed from its events when it ends, as LoomLine does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cmd/korv_eflash_loader.h"

// Runs `call` on a front whose observer is `progress` (may be null) and, for an `operation` the
// records know ("write", "lock", "erase", "read"), the run's record. A run that cannot be
// recorded fails without calling `call`.
FrontResult recorded_front_call(RunConfig& config, const std::optional<std::string>& operation,
                                run_events::RunObserver* progress,
                                const std::function<FrontResult(KorvEflashLoader&)>& call);
