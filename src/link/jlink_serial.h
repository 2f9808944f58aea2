// The one reading of a --port text as a J-Link serial number, shared by the probe library call
// and J-Link Commander's -SelectEmuBySN, so that both always select the same probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The first run of 8 or more decimal digits in `device` is the serial number; without one the
// default probe is meant (nothing). A run longer than 10 digits or above 4294967295 (serial
// numbers are 32 bits) throws KorvError naming the digits, rather than selecting whichever probe
// a wrapped value happens to name.
std::optional<std::uint32_t> jlink_serial_from_port(std::string_view device);
