// Boot header bytes from INI configuration, the flash/clock CRCs and the clock parameter block.
#include "chipsupport/bootheader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <variant>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"

namespace chipsupport {

namespace {

// Shifts bytes in from offset + 3 down to offset, so the first stored byte ends up lowest: 78 56
// 34 12 reads as 0x12345678.
std::uint32_t read_word(const Bytes& data, int offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | data.at(offset + i);
    }
    return v;
}

void write_word(Bytes& data, int offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Decimal, or hex after a lower-case "0x". Anything else (an upper-case "0X" included) fails.
std::uint64_t parse_field_value(const std::string& key, const std::string& text) {
    const bool hex = text.rfind("0x", 0) == 0;
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // from_chars accepts no sign for an unsigned type, reports values beyond 64 bits through ec
    // and stops at the first foreign character, so "12k" leaves ptr short of last.
    if (first == last || ec != std::errc() || ptr != last) {
        throw KorvError("Invalid value of " + key + ": " + text);
    }
    return value;
}

std::string value_text(const KVValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    // A comma list is no number; keep its text so the error names what was written.
    std::string joined;
    for (const auto& item : std::get<std::vector<std::string>>(value)) {
        joined += (joined.empty() ? "" : ",") + item;
    }
    return joined;
}

void write_crc(Bytes& header, int from, int crc_place) {
    // Must precede the copy below: a start beyond crc_place would form an inverted iterator range.
    // Equal places pass and sum no bytes.
    if (crc_place + 4 > static_cast<int>(header.size()) || from > crc_place) {
        throw KorvError("Boot header too short for its CRC places");
    }
    // The range ends before the CRC word itself, so a second run over a finished header gives the
    // same value.
    const Bytes part(header.begin() + from, header.begin() + crc_place);
    write_word(header, crc_place, korv_utils::crc32_value(part));
}

}  // namespace

std::uint32_t get_int_mask(int pos, int bitlen) {
    if (pos < 0 || bitlen < 1 || pos + bitlen > 32) {
        throw KorvError("Invalid boot header field bits " + std::to_string(pos) + "+" +
                        std::to_string(bitlen));
    }
    // Computed in 64 bits because bitlen may be 32, and shifting a 32-bit one that far is
    // undefined. Pos 4 with bitlen 4 gives the field 0xF0 and the mask 0xFFFFFF0F.
    const std::uint64_t field = ((std::uint64_t{1} << bitlen) - 1) << pos;
    return static_cast<std::uint32_t>(~field);
}

Bytes update_data_from_cfg(BootHeaderTable table, const std::string& cfg_path,
                           const std::string& section) {
    korv_utils::printf("Updating data according to <", cfg_path, "[", section, "]>");
    int length = 0;
    for (const auto& f : table) {
        // The table need not be sorted; a largest offset of 252 gives 256 bytes, so each field's
        // whole word fits.
        length = std::max(length, f.offset + 4);
    }
    korv_utils::printf("Created file len:", length);
    Bytes data(length, 0);

    if (!std::filesystem::exists(cfg_path)) {
        throw KorvError("Boot header configuration file not found: " + cfg_path);
    }
    KVConfigParser cfg;
    cfg.read(cfg_path);
    for (const auto& [key, raw] : cfg.options(section)) {
        const auto field = find_field(table, key);
        // Skipped before its value is parsed, so a malformed value under an unknown key does not
        // throw.
        if (!field) {
            korv_utils::printf(key, " does not exist");
            continue;
        }
        const std::uint64_t value = parse_field_value(key, value_text(raw));
        // Not cut to the field width: excess bits add into the higher bits of the same word,
        // and whatever passes bit 31 is dropped.
        const std::uint64_t word =
            read_word(data, field->offset) & get_int_mask(field->pos, field->bitlen);
        // With pos 8 and bitlen 8, 0x1FF adds 0x1FF00 and so raises the neighbour at bit 16 by
        // one. A later key owning that bit clears it first, so key order can change the result.
        write_word(data, field->offset, static_cast<std::uint32_t>(word + (value << field->pos)));
    }
    return data;
}

Bytes bootheader_update_flash_pll_crc(Bytes header, std::string_view chip_type) {
    const BootHeaderPlaces places = header_places(get_chip_module(chip_type).bootheader_cfg_keys);
    write_crc(header, 12, places.flashcfg_crc32);
    // The sum starts after the four-byte magic code, which the clock CRC therefore does not cover.
    write_crc(header, places.clkcfg_start + 4, places.clkcfg_crc32);
    return header;
}

std::string bootheader_clock_section(std::string_view cfg_text) {
    // Order matters only when both names occur, since neither contains the other.
    for (std::string_view name : {"BOOTHEADER_CFG", "BOOTHEADER_CPU0_CFG"}) {
        if (cfg_text.find(name) != std::string_view::npos) {
            return std::string(name);
        }
    }
    return "BOOTHEADER_GROUP0_CFG";
}

// Reads the file twice: as plain text to choose the section, then through update_data_from_cfg to
// build the header.
Bytes create_clock_para(std::string_view chip_type, const std::string& cfg_path) {
    const ChipSupportModule& module = get_chip_module(chip_type);
    std::ifstream in(cfg_path, std::ios::binary);
    if (!in) {
        throw KorvError("Boot header configuration file not found: " + cfg_path);
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string section = bootheader_clock_section(text.str());
    Bytes header = update_data_from_cfg(module.bootheader_cfg_keys.fields, cfg_path, section);
    header = bootheader_update_flash_pll_crc(std::move(header), chip_type);
    const ClockParaCfg& clock = module.clock_para;
    // Tested only after the header is built, so a bad configuration throws even for a chip that
    // takes no clock block.
    if (clock.length == 0 || section != clock.section) {
        return {};
    }
    // The record's start + length must stay within the built header, as these iterators are not
    // bounds-checked.
    return Bytes(header.begin() + clock.start, header.begin() + clock.start + clock.length);
}

}  // namespace chipsupport
