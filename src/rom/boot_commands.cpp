// The boot ROM command table and the per-chip facts of the boot ROM protocol.
#include "rom/boot_commands.h"

#include <algorithm>
#include <array>

#include "core/korv_utils.h"

namespace boot_rom {

namespace {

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

struct ChipFacts {
    std::string_view chip_type;
    std::string_view boot_header_entry;
    bool sha384_variant;    // sign type 2 selects the 384-bit image layout
    int sync_window_ms;     // how long one sync burst lasts on the line
    bool isp_shakehand;     // ISP boot loader announces the hand-shake before readiness
    bool chip_id_in_order;  // chip id at bytes 16-23 in byte order, else 12-17 reversed
};

constexpr std::array<ChipFacts, 6> kChips{{
    {"kr310", "load_boot_header", false, 6, true, false},
    {"kr420", "load_boot_header", false, 3, true, true},
    {"kr420e", "420e_load_boot_header", false, 3, false, true},
    {"kr530", "530_load_boot_header", false, 6, false, false},
    {"kr530mx", "530m_load_boot_header", true, 6, false, false},
    {"kr532rt", "532r_load_boot_header", true, 6, false, false},
}};

// Unknown chip types behave like the first family member.
const ChipFacts& facts(std::string_view chip_type) {
    const auto* it = std::ranges::find(kChips, chip_type, &ChipFacts::chip_type);
    return it != kChips.end() ? *it : kChips.front();
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
    const auto* it = std::ranges::find(kCommands, name, &CommandEntry::name);
    return it != kCommands.end() ? it : nullptr;
}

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

std::string_view boot_header_entry(std::string_view chip_type) {
    return facts(chip_type).boot_header_entry;
}

bool has_sha384_variant(std::string_view chip_type) {
    return facts(chip_type).sha384_variant;
}

std::size_t sync_byte_count(std::uint32_t speed, std::string_view chip_type) {
    const std::uint64_t count =
        static_cast<std::uint64_t>(speed) * facts(chip_type).sync_window_ms / 10000;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, 512));
}

bool isp_waits_for_shakehand(std::string_view chip_type) {
    return facts(chip_type).isp_shakehand;
}

std::string chip_id_text(const std::string& bootinfo_hex, std::string_view chip_type) {
    auto byte_at = [&](std::size_t i) { return bootinfo_hex.substr(2 * i, 2); };
    const bool in_order = facts(chip_type).chip_id_in_order;
    // Only the bytes that hold the id must have arrived: 24 for ids at 16-23, 18 for 12-17.
    if (bootinfo_hex.size() < 2 * (in_order ? 24u : 18u)) {
        return "";
    }
    std::string id;
    if (in_order) {
        for (std::size_t i = 16; i < 24; ++i) {
            id += byte_at(i);
        }
    } else {
        for (std::size_t i = 18; i-- > 12;) {
            id += byte_at(i);
        }
    }
    return id;
}

std::optional<Bytes> boot_info_follow_up(std::string_view chip_type, std::string_view version) {
    using korv_utils::int_to_4bytearray_l;
    if (chip_type != "kr530") {
        return std::nullopt;
    }
    if (version == "a0") {
        // Revision a0 boot ROM: patch its UART time-out register directly.
        Bytes data = int_to_4bytearray_l(0x6102DF04);
        const Bytes value = int_to_4bytearray_l(0x27101200);
        data.insert(data.end(), value.begin(), value.end());
        return make_frame(find_command("memory_write")->id, data);
    }
    return make_frame(find_command("set_timeout")->id, int_to_4bytearray_l(10000));
}

std::uint32_t read_le32(const Bytes& data, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
    }
    return v;
}

Bytes make_frame(std::uint8_t id, const Bytes& data) {
    Bytes frame{id, 0x00};
    const Bytes len = korv_utils::int_to_2bytearray_l(static_cast<std::int64_t>(data.size()));
    frame.insert(frame.end(), len.begin(), len.end());
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

}  // namespace boot_rom
