// The production pack whole_img.pack and the partition overlap check that guards it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace chipsupport {

// True when, sorted by address (stable), no file reaches past the next file's address; also for
// an empty list. Paths are resolved against the application directory; addresses are hex with
// or without "0x". Logs "pt check fail, ..." naming both files on an overlap, and the error text
// when a file cannot be sized. Throws KorvError for an address that is not hex or when the two
// lists differ in length.
bool check_pt_file(const std::vector<std::string>& files, const std::vector<std::string>& addrs);

// Writes chips/<chipname>/<zippath>/whole_img.pack (stored entries, replacing an old pack) with
// the firmware files, the loader configuration, the efuse_bootheader files, the efuse files when
// efuse_load is set, and <chip>/version.txt. Returns false (after logging; "0082" recorded on an
// overlap) when it was not written. Throws KorvError when chips/<chip>/efuse_bootheader cannot
// be listed. Not safe to run twice at once for the same chip (shared staging directory).
bool compress_dir(const std::string& chipname, const std::string& zippath = "img_create",
                  bool efuse_load = false, const std::vector<std::string>& address = {},
                  std::vector<std::string> flash_file = {},
                  const std::optional<std::string>& efuse_file = std::nullopt,
                  const std::optional<std::string>& efuse_mask_file = std::nullopt);

// Adds one file to an existing pack under entry_name (stored, replacing an entry of that name).
// Used for the signed loader "<chip>/eflash_loader/<stem>_encrypt.bin". Returns false (after
// logging the error text) when the pack cannot be opened or written.
bool pack_append_file(const std::string& pack_path, const std::string& file_path,
                      const std::string& entry_name);

}  // namespace chipsupport
