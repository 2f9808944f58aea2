// The J-Link serial number in a --port text.
#include "link/jlink_serial.h"

#include <limits>
#include <regex>
#include <string>

#include "core/korv_error.h"

namespace {

constexpr std::size_t kLongestSerial = 10;

}  // namespace

std::optional<std::uint32_t> jlink_serial_from_port(std::string_view device) {
    // Leftmost and greedy: the whole first run of at least 8 digits, never a slice of a longer one.
    static const std::regex run("[0-9]{8,}");
    const std::string text(device);
    std::smatch m;
    if (!std::regex_search(text, m, run)) {
        return std::nullopt;
    }
    const std::string digits = m.str();
    if (digits.size() > kLongestSerial ||
        std::stoull(digits) > std::numeric_limits<std::uint32_t>::max()) {
        throw KorvError("Error: J-Link serial number " + digits +
                        " is out of range (serial numbers go up to 4294967295)");
    }
    return static_cast<std::uint32_t>(std::stoull(digits));
}
