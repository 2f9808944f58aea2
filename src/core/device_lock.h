// Exclusive hold of a device (a probe, a serial port) for the length of one run, shared by every
// Loom program on the host: an advisory lock on a lock file per device in the user's runtime
// folder. The kernel drops the lock however the holder ends, so a crashed run never blocks the
// next one; the file only remembers who held it last. A holder removes the file when it lets go,
// so the folder does not fill with one file per port ever used.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/korv_error.h"

// The device is held by another run. what(): "<device> is in use by <program> (pid <n>)", or
// "<device> is in use" when the holder is not known.
class DeviceBusy : public KorvError {
  public:
    explicit DeviceBusy(const std::string& what) : KorvError(what) {}
};

// Where the lock files live: $XDG_RUNTIME_DIR, else /run/lock, else the temporary folder (the
// first that is a writable folder).
std::filesystem::path device_lock_folder();

// The lock file of a device key ("jlink-600000001", "serial-/dev/ttyUSB0"): a name that holds
// only letters, digits, '.', '_' and '-', whatever the key.
std::string device_lock_file_name(const std::string& key);

// "<shown> is in use by <program> (pid <pid>)" when the holder is known.
std::string device_busy_text(const std::string& shown, const std::optional<std::string>& program,
                             std::optional<pid_t> pid);

class DeviceLock {
  public:
    // Takes the lock of `key` without waiting and records this program and its PID in the file.
    // Throws DeviceBusy naming `shown` when another holder has it, KorvError when the lock file
    // cannot be made. The destructor removes the file, then lets go.
    DeviceLock(const std::string& key, const std::string& shown);
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

  private:
    std::filesystem::path _file;
    int _fd = -1;
};
