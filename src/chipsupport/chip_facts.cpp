// The chip id text and the command time-out frame of a chip's record.
#include "chipsupport/chip_facts.h"

#include "core/korv_utils.h"

namespace chipsupport {

std::string chip_id_hex(std::string_view bootinfo_hex, const ChipSupportModule& chip) {
    const ChipIdLayout layout = chip_id_layout(chip);
    std::string id;
    for (std::size_t n = 0; n < layout.count; ++n) {
        // Reversed, first 12 and count 6 visit bytes 17 down to 12; otherwise 16 and 8 visit 16 up
        // to 23.
        const std::size_t byte = layout.first + (layout.reversed ? layout.count - 1 - n : n);
        // Each byte is two hex digits, so byte 12 starts at character 24. Without this test,
        // substr would throw on short boot information.
        if (2 * byte < bootinfo_hex.size()) {
            id += bootinfo_hex.substr(2 * byte, 2);
        }
    }
    return id;
}

std::optional<Bytes> command_timeout_frame(const ChipSupportModule& chip, std::string_view chip_ver,
                                           std::uint16_t ms) {
    using korv_utils::int_to_4bytearray_l;
    const CommandTimeoutCfg& cfg = chip.command_timeout;
    if (!cfg.sent) {
        return std::nullopt;
    }
    if (chip_ver == "a0") {
        Bytes frame{0x50, 0x00, 0x08, 0x00};  // memory_write, 8 bytes: address, value
        // The address must come before the value. Widening ms first keeps the shift unsigned: 300
        // ms with low half 5 gives 0x012C0005.
        for (std::uint32_t v : {cfg.a0_register, (std::uint32_t{ms} << 16) | cfg.a0_low_half}) {
            const Bytes le = int_to_4bytearray_l(v);
            frame.insert(frame.end(), le.begin(), le.end());
        }
        return frame;
    }
    Bytes frame{0x23, 0x00, 0x04, 0x00};  // set_timeout, 4 bytes
    // The 16-bit ms is widened to four bytes to match the length in the frame head.
    const Bytes le = int_to_4bytearray_l(ms);
    frame.insert(frame.end(), le.begin(), le.end());
    return frame;
}

}  // namespace chipsupport
