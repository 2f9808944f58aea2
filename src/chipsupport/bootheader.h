// Building boot header bytes from INI configuration, header CRCs and the clock parameter block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chipsupport/bootheader_table.h"
#include "core/bytes.h"

namespace chipsupport {

// The 32-bit mask with every bit set except bits pos .. pos+bitlen-1 (pos 8, bitlen 8 gives
// 0xFFFF00FF). Throws KorvError unless 0 <= pos, 1 <= bitlen and pos + bitlen <= 32.
std::uint32_t get_int_mask(int pos, int bitlen);

// Header bytes built from one section of an INI file: length = largest field offset + 4, all
// zero, then every key of the section in file order added into its field (values decimal, or
// hex with a lower-case "0x"). A value wider than its field spills into the higher bits of the
// same word. Unknown keys are logged ("<key> does not exist") and skipped. Throws KorvError on
// a missing file or section or a value that does not parse.
Bytes update_data_from_cfg(BootHeaderTable table, const std::string& cfg_path,
                           const std::string& section);

// Writes the flash configuration CRC-32 (over bytes 12-95, at 96) and the clock configuration
// CRC-32 (over the clock fields, at the end of the chip's clock area) and returns the header.
// Throws KorvError for an unknown chip type or a header too short for those places.
Bytes bootheader_update_flash_pll_crc(Bytes header, std::string_view chip_type);

// Section of a boot header configuration text that the clock parameter path uses: the first of
// "BOOTHEADER_CFG", "BOOTHEADER_CPU0_CFG" found anywhere in the text (comments included),
// otherwise "BOOTHEADER_GROUP0_CFG".
std::string bootheader_clock_section(std::string_view cfg_text);

// The clock parameter block of a chip from its boot header configuration file: section choice,
// header build, CRCs, then the chip's slice (20 bytes on 256-byte headers, 16 on kr420e, empty
// on kr310/kr420 or when the chosen section is not the chip's). Throws KorvError as
// update_data_from_cfg does.
Bytes create_clock_para(std::string_view chip_type, const std::string& cfg_path);

}  // namespace chipsupport
