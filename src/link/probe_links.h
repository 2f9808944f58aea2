// The probe link of an interface name, for the loader driver's step 1 and the RAM download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/kv_config_parser.h"
#include "link/chip_link.h"

// Settings of the probe links that come from the loader configuration file.
struct ProbeLinkSettings {
    // LOAD_CFG "openocd_console_port": the telnet port OpenOCD is started with; 0: a free port
    // chosen for each run (the templates' choice).
    std::uint16_t openocd_console_port = 4444;
};

// The settings the link of `interface` takes from a loader configuration (defaults for keys it
// lacks; keys of other links are not read). Throws KorvError naming the key when a value is
// unusable.
ProbeLinkSettings probe_link_settings(const KVConfigParser& cfg, const std::string& interface);

// A new, closed KorvJLinkPort for "jlink", KorvCKLinkPort for "cklink" or KorvOpenocdPort for
// "openocd"; nullptr for any other interface. The clock must outlive the link.
std::unique_ptr<ChipLink> make_probe_link(const std::string& interface, Clock& clock,
                                          const ProbeLinkSettings& settings = {});
