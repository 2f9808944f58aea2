// The loader request of an operation: what the run configuration says about the link, the chip,
// the files and the run's settings, as the typed values the loader driver takes. Each operation
// of the front adds what it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/run_config.h"
#include "loader/loader_request.h"

namespace front {

// The request of the record with no operation set. Throws KorvError with the "Error:" line for
// an erase mode or skip text the loader cannot take.
LoaderRequest loader_request(const RunConfig& config);

// The run's own load speed for its interface (baud on the serial port, kHz on a probe); 0 when
// the record leaves it to the loader configuration.
std::uint32_t requested_speed(const RunConfig& config);

// The flash or, when the flash group asks for it, the flash OTP area.
void set_memory(LoaderRequest& request, const RunFlash& flash);

// An address already checked to be hexadecimal (with or without "0x").
std::int64_t hex_address(const std::string& text);

// A range already checked by check_range.
void set_range(LoaderRequest& request, const std::string& start, const std::string& end);

// An OTP region number as the record gives it; -1 for a text that is no number.
std::optional<int> otp_index(const std::optional<std::string>& text);

}  // namespace front
