// The link rules of a run that the loader configuration file settles: where the link goes and at
// what speed, and the file itself made from its template. Step 1 of a driver run and the RAM
// download both follow them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/kv_config_parser.h"
#include "link/interface_kind.h"

// The chip's loader configuration file chips/<folder>/eflash_loader/eflash_loader_cfg.ini, made
// from the template beside it (".conf") when missing; nullopt when there is neither.
std::optional<std::filesystem::path> prepare_loader_cfg(const std::string& folder);

struct LinkAddress {
    // The serial port, or the probe's settings: OpenOCD's configuration, CK-Link's USB IDs.
    std::string device;
    // The probe serial text: OpenOCD the run's port, CK-Link the probe type word, one space and
    // the run's port; empty on the serial port and J-Link (whose port is the device).
    std::string probe_sn;
};

// Where the link of `interface` goes, from the loader configuration and the run's port (serial
// port, probe serial number or programmer ID).
LinkAddress link_address(std::optional<InterfaceKind> interface, const KVConfigParser& cfg,
                         const std::string& port);

// The load speed, baud on the serial port and kHz on a probe: the run's own speed when it is not
// 0, else the loader configuration's (speed_uart_load, speed_jlink).
std::uint32_t load_speed(std::optional<InterfaceKind> interface, std::uint32_t requested,
                         const KVConfigParser& cfg);
