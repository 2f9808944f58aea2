// Flash parameter selection: finding the flash configuration file of a JEDEC ID, building the
// flash parameter block from it, and checking a firmware image's boot header against it.
#pragma once

#include <filesystem>
#include <string>

#include "chipsupport/bootheader_table.h"
#include "core/bytes.h"

namespace korv_flash_select {

// Walks the folder and its sub-folders for files named "<anything>_<jedec_id>.conf" (case-
// sensitive). Several matches are logged ("Flash id duplicate and alternative is:") and the last
// one found wins. Returns the file name only, or "" when none matches.
std::string get_suitable_file_name(const std::filesystem::path& folder,
                                   const std::string& jedec_id);

// The flash parameter block that a flash configuration file's section "FLASH_CFG" describes.
struct FlashParaBlock {
    int offset = 0;  // boot header offset of the block's first byte
    int length = 0;
    Bytes block;
    int flashcfg_crc32_offset = 0;  // 0 when the table lacks the field
    int crc32_offset = 0;           // 0 when the table lacks the field
};
// Throws KorvError when the file or its section cannot be read or a value does not parse.
FlashParaBlock update_flash_para_from_cfg(chipsupport::BootHeaderTable table,
                                          const std::filesystem::path& file);

// True when the image's flash block fits the flash of this ID (also when the image has no boot
// header signature in its first 128 bytes). The ID's parameters come from utils/flash/<chip
// type>/ or, when that folder has none for it, from utils/flash/. Writes the expected block to
// para_file when both exist.
bool check_flash_bootheader_config(const std::string& chip_type, const std::string& jedec_id,
                                   const std::string& image_file, const std::string& para_file);

}  // namespace korv_flash_select
