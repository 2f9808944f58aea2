// Which device a run holds, by interface: the key of its lock file (shared by every Loom program
// on the host) and the name a refused run shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeviceIdentity {
    std::string key;    // "serial-/dev/ttyUSB0", "jlink-600000001", "cklink-...", "openocd-..."
    std::string shown;  // "/dev/ttyUSB0", "J-Link 600000001", ...
};

// The device a run of `interface` uses, from the link's device text and probe serial text (as
// the loader driver passes them to the link); nothing for a serial run without a port.
std::optional<DeviceIdentity> device_identity(const std::string& interface,
                                              const std::string& device,
                                              const std::string& probe_sn);
