// What the host derives from a chip's record: its chip id text and its command time-out frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipsupport/chip_support_module.h"
#include "core/bytes.h"

namespace chipsupport {

// Where the boot information holds the chip id: `count` bytes from byte `first`, printed in
// stored order or last byte first.
struct ChipIdLayout {
    std::size_t first;
    std::size_t count;
    bool reversed;
};

constexpr ChipIdLayout chip_id_layout(const ChipSupportModule& chip) {
    return chip.chip_id_8_bytes ? ChipIdLayout{16, 8, false} : ChipIdLayout{12, 6, true};
}

// The chip id as lower-case hex text from boot information given as hex text; bytes that did
// not arrive are left out.
std::string chip_id_hex(std::string_view bootinfo_hex, const ChipSupportModule& chip);

// The frame that tells the chip its command time-out of `ms` milliseconds, or nullopt when the
// chip keeps its own: "memory_write" into the time-out register on revision a0, else
// "set_timeout".
std::optional<Bytes> command_timeout_frame(const ChipSupportModule& chip, std::string_view chip_ver,
                                           std::uint16_t ms);

}  // namespace chipsupport
