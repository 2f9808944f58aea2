// Builder of plain RAM images for the simulated boot ROM: a boot header for the chip type and
// segments of 16-byte header plus data padded to a multiple of 16 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "sim/chip_traits.h"

namespace korvsim {

struct ImageSegment {
    std::uint32_t dest = kLoaderLoadAddr;
    Bytes data;
};

struct ImageSpec {
    std::string chip;
    std::uint32_t entry = kLoaderLoadAddr;
    std::vector<ImageSegment> segments;
    bool crc_ignore = false;
    bool hash_ignore = false;
    // Also put the first segment's two start words (stack pointer, entry) into header bytes
    // 192-199, shifted to where the code lands when a probe writes the file from byte 192 on at
    // the load address. Only headers longer than 192 bytes have room for them; on the shorter
    // ones the segment data itself starts at byte 192.
    bool probe_start_words = false;
};

// Throws KorvError for an unknown chip type or an image without segments.
Bytes build_ram_image(const ImageSpec& spec);

// Code of a program that only idles: initial stack pointer and entry address (the two words a
// probe start reads), then a RISC-V wfi and a jump back to it. 16 bytes.
Bytes idle_loop_code(std::uint32_t load_addr, std::uint32_t stack_top);

}  // namespace korvsim
