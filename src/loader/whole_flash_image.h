// The whole-flash image of a run: every firmware file at its address and 0xFF between them, as
// whole_flash_data.bin and as whole_flash_data.bin.hash (the same bytes followed by their
// SHA-256 digest).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace loader {

struct PlacedFile {
    std::int64_t address = 0;
    std::filesystem::path path;
};

// Writes both files into `dir`. The files must be sorted by address and must not overlap (the
// firmware list checks of step 1 guarantee both). The image is streamed: memory stays a fixed
// buffer however far apart the addresses lie. Throws KorvError naming the file that cannot be
// read or written.
void write_whole_flash_image(const std::filesystem::path& dir,
                             const std::vector<PlacedFile>& files);

}  // namespace loader
