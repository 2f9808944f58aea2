// The chip-dependent behaviour the flash and efuse operations ask the driver for: the hooks that
// the chip classes override.
#pragma once

#include <cstdint>

class ChipHooks {
  public:
    // The receive time-out while an erase runs.
    virtual void set_temp_timeout() = 0;
    // kr530 only: the loader's command time-out frame before data chunks and efuse writes.
    virtual void set_command_timeout() = 0;
    // The longest the loader waits between commands, guarded during a long compression.
    virtual std::int64_t loader_cmd_timeout_ms() = 0;

  protected:
    ~ChipHooks() = default;
};
