// The boot ROM's command table and the per-chip parts of its RAM image protocol (the facts
// themselves are in the chip records of chipsupport).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace boot_rom {

struct CommandEntry {
    std::string_view name;
    std::uint8_t id;
    std::size_t default_len;
    bool from_image;  // the image reader is its data provider once installed
    bool response;    // answered with a response (status, length, data), else an acknowledgement
};

// The entry of that name, or nullptr.
const CommandEntry* find_command(std::string_view name);

// Offset of the segment count word for a boot header entry; nullopt for other entries.
std::optional<std::size_t> segment_count_offset(std::string_view entry);

// Number of 0x55 bytes in one sync burst at `speed` baud: what the line carries in 6 ms (3 ms on
// chips with a short sync window) at 10 bit times per byte, never more than 512.
std::size_t sync_byte_count(std::uint32_t speed, std::string_view chip_type);

// The chip id as printed from the boot information hex text; empty until every id byte arrived.
std::string chip_id_text(const std::string& bootinfo_hex, std::string_view chip_type);

// The frame sent after reading the boot information, or nullopt when the chip needs none.
std::optional<Bytes> boot_info_follow_up(std::string_view chip_type, std::string_view version);

// The 32-bit little-endian word at `offset` (the caller checks the length).
std::uint32_t read_le32(const Bytes& data, std::size_t offset);

// A boot ROM frame: id, 0x00, 16-bit little-endian data length, data.
Bytes make_frame(std::uint8_t id, const Bytes& data);

}  // namespace boot_rom
