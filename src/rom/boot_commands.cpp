// The boot ROM command table and what the boot ROM protocol reads from the chip records.
#include "rom/boot_commands.h"

#include <algorithm>
#include <array>

#include "chipsupport/chip_facts.h"
#include "core/korv_utils.h"

namespace boot_rom {

namespace {

// Each row gives name, id, default length, from_image and response. The boot header rows share id
// 0x11 and differ only in name and length, so a lookup by id would be ambiguous. Keep the array
// size equal to the number of rows: unfilled entries would have an empty name.
constexpr std::array<CommandEntry, 32> kCommands{{
    {"get_chip_id", 0x05, 0, true, true},
    {"get_boot_info", 0x10, 0, true, true},
    {"load_boot_header", 0x11, 0x00B0, true, false},
    {"640_load_boot_header", 0x11, 0x0160, true, false},
    {"550_load_boot_header", 0x11, 0x0100, true, false},
    {"530_load_boot_header", 0x11, 0x0100, true, false},
    {"420e_load_boot_header", 0x11, 0x00F0, true, false},
    {"530m_load_boot_header", 0x11, 0x0100, true, false},
    {"532r_load_boot_header", 0x11, 0x0100, true, false},
    {"load_sha384_p2", 0x1B, 0x0010, true, false},
    {"load_publick_key", 0x12, 0x0044, true, false},
    {"load_publick_key_384", 0x12, 0x0064, true, false},
    {"load_publick_key2", 0x13, 0x0044, true, false},
    {"load_publick_key2_384", 0x13, 0x0064, true, false},
    {"load_signature", 0x14, 0x0004, true, false},
    {"load_signature2", 0x15, 0x0004, true, false},
    {"load_aes_iv", 0x16, 0x0014, true, false},
    {"load_seg_header", 0x17, 0x0010, true, true},
    {"load_seg_data", 0x18, 0x0100, true, false},
    {"check_image", 0x19, 0, true, false},
    {"run_image", 0x1A, 0, true, false},
    {"change_rate", 0x20, 0x0008, false, false},
    {"reset", 0x21, 0, true, false},
    {"set_timeout", 0x23, 0x0004, false, false},
    {"flash_erase", 0x30, 0, false, false},
    {"flash_write", 0x31, 0x0100, false, false},
    {"flash_read", 0x32, 0x0100, false, false},
    {"flash_boot", 0x33, 0, false, false},
    {"efuse_write", 0x40, 0x0080, false, false},
    {"efuse_read", 0x41, 0, false, false},
    {"memory_write", 0x50, 0x0080, false, false},
    {"memory_read", 0x51, 0, false, false},
}};

}  // namespace

// Exact, case-sensitive search. The pointer refers to the constant table, so it stays valid for
// the whole run and must not be freed.
const CommandEntry* find_command(std::string_view name) {
    const auto* it = std::ranges::find(kCommands, name, &CommandEntry::name);
    return it != kCommands.end() ? it : nullptr;
}

// The offset depends on the chip's header layout, so it is chosen by entry name. The word must lie
// within that entry's default length: for 640_load_boot_header it ends at 140 + 4 = 144, well
// inside 0x160 (352) bytes.
std::optional<std::size_t> segment_count_offset(std::string_view entry) {
    if (entry == "load_boot_header" || entry == "420e_load_boot_header") {
        return 120;
    }
    if (entry == "530_load_boot_header" || entry == "530m_load_boot_header" ||
        entry == "532r_load_boot_header") {
        return 132;
    }
    if (entry == "550_load_boot_header") {
        return 136;
    }
    if (entry == "640_load_boot_header") {
        return 140;
    }
    return std::nullopt;
}

// The divisor is 1000 ms per second times 10 bits per byte. With a 6 ms window 115200 baud gives
// 69 bytes (69.12 rounded down), and 2000000 baud gives 1200, cut to 512. Widening to 64 bits
// first keeps the product from wrapping.
std::size_t sync_byte_count(std::uint32_t speed, std::string_view chip_type) {
    const std::uint64_t count = static_cast<std::uint64_t>(speed) *
                                chipsupport::chip_facts(chip_type).sync_window_ms / 10000;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, 512));
}

// Hex text has two characters per byte, so an id of 8 bytes starting at byte 12 needs at least 40
// characters. Shorter text gives an empty result, not an error.
std::string chip_id_text(const std::string& bootinfo_hex, std::string_view chip_type) {
    const chipsupport::ChipSupportModule& chip = chipsupport::chip_facts(chip_type);
    const chipsupport::ChipIdLayout layout = chipsupport::chip_id_layout(chip);
    // Only the bytes that hold the id must have arrived.
    if (bootinfo_hex.size() < 2 * (layout.first + layout.count)) {
        return "";
    }
    return chipsupport::chip_id_hex(bootinfo_hex, chip);
}

// Passes on the timeout the chip record holds for the boot ROM; whether a frame is needed is
// decided by command_timeout_frame().
std::optional<Bytes> boot_info_follow_up(std::string_view chip_type, std::string_view version) {
    const chipsupport::ChipSupportModule& chip = chipsupport::chip_facts(chip_type);
    return chipsupport::command_timeout_frame(chip, version, chip.command_timeout.boot_rom_ms);
}

// Bytes 78 56 34 12 give 0x12345678. The access is unchecked, so offset + 4 must not exceed the
// size. The cast before the shift keeps a top byte of 0x80 or more from overflowing a signed int.
std::uint32_t read_le32(const Bytes& data, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
    }
    return v;
}

// The header is four bytes even without data: id 0x10 with no data gives 10 00 00 00, and id 0x17
// with 16 bytes starts 17 00 10 00. The data must not exceed 65535 bytes, the most the length
// field can hold.
Bytes make_frame(std::uint8_t id, const Bytes& data) {
    Bytes frame{id, 0x00};
    const Bytes len = korv_utils::int_to_2bytearray_l(static_cast<std::int64_t>(data.size()));
    frame.insert(frame.end(), len.begin(), len.end());
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

}  // namespace boot_rom
