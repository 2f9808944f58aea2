// Plain RAM image building.
#include "sim/mkimage.h"

#include "core/korv_error.h"
#include "sim/chip_traits.h"
#include "sim/sim_crypto.h"

namespace korvsim {

namespace {

// Assembles a boot header and segment records into one byte vector. build_ram_image checks the
// request and frames the segments into a body first, because header_for stores the SHA-256 of that
// finished body. idle_loop_code makes data that can serve as such a segment.
constexpr std::uint32_t kFlagCrcIgnore = 1u << 16;
constexpr std::uint32_t kFlagHashIgnore = 1u << 17;
constexpr std::uint32_t kRiscvWfi = 0x10500073;
constexpr std::uint32_t kRiscvJumpBack4 = 0xFFDFF06F;  // jal x0, -4
// A probe writes a loader file from this byte on (the boot header it skips).
constexpr std::uint32_t kProbeSkip = 192;

void put_text(Bytes& data, std::size_t offset, const char* text) {
    for (int i = 0; i < 4; ++i) {
        data[offset + i] = static_cast<std::uint8_t>(text[i]);
    }
}

Bytes header_for(const ChipTraits& traits, const ImageSpec& spec, const Bytes& body) {
    Bytes header(traits.header_len, 0);
    put_text(header, 0, "KVNP");
    put_le32(header, 4, 1);
    put_text(header, 8, "FCFG");
    // Covers the 84 bytes from 12 to 95, between the tag at 8 and the CRC's own place at 96.
    put_le32(header, 96, crc32(header.data() + 12, 84));
    put_text(header, 100, "PCFG");
    // With a 256-byte header this CRC covers 12 bytes (104 to 115), otherwise 8 (104 to 111).
    std::size_t clock_crc_at = traits.header_len == 256 ? 116 : 112;
    put_le32(header, clock_crc_at, crc32(header.data() + 104, clock_crc_at - 104));
    std::uint32_t flags =
        (spec.crc_ignore ? kFlagCrcIgnore : 0) | (spec.hash_ignore ? kFlagHashIgnore : 0);
    put_le32(header, traits.flag_offset, flags);
    put_le32(header, traits.segcnt_offset, static_cast<std::uint32_t>(spec.segments.size()));
    put_le32(header, traits.header_len == 256 ? 176 : 124, spec.entry);
    if (spec.probe_start_words && traits.header_len > kProbeSkip) {
        const ImageSegment& first = spec.segments.front();
        // Byte 192 of the file lands at the load address, so with a 256-byte header the first
        // segment's data lands 256 + 16 - 192 = 80 bytes above it. The entry word keeps its
        // distance from first.dest, while the stack pointer is copied unshifted.
        std::uint32_t code_at = kLoaderLoadAddr + traits.header_len + 16 - kProbeSkip;
        put_le32(header, kProbeSkip, get_le32(first.data, 0));
        put_le32(header, kProbeSkip + 4, code_at + get_le32(first.data, 4) - first.dest);
    }
    Bytes hash = sha256(body);
    std::copy(hash.begin(), hash.end(), header.begin() + traits.hash_offset);
    // Computed last because it covers the header bytes before crc_offset; changing one of them
    // afterwards would invalidate it.
    put_le32(header, traits.crc_offset, crc32(header.data(), traits.crc_offset));
    return header;
}

}  // namespace

Bytes build_ram_image(const ImageSpec& spec) {
    const ChipTraits* traits = find_chip_traits(spec.chip);
    if (traits == nullptr) {
        throw KorvError("unknown chip type " + spec.chip);
    }
    if (spec.segments.empty()) {
        throw KorvError("an image needs at least one segment");
    }
    Bytes body;
    for (const auto& segment : spec.segments) {
        if (segment.data.empty()) {
            throw KorvError("a segment must not be empty");
        }
        Bytes data = segment.data;
        // Rounds up to whole 16-byte blocks: 17 bytes become 32, 16 stay 16. The segment header
        // stores this padded length.
        data.resize((data.size() + 15) / 16 * 16, 0);
        Bytes seg_header(16, 0);
        put_le32(seg_header, 0, segment.dest);
        put_le32(seg_header, 4, static_cast<std::uint32_t>(data.size()));
        put_le32(seg_header, 12, crc32(seg_header.data(), 12));
        body.insert(body.end(), seg_header.begin(), seg_header.end());
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes image = header_for(*traits, spec, body);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

Bytes idle_loop_code(std::uint32_t load_addr, std::uint32_t stack_top) {
    Bytes code;
    append_le32(code, stack_top);
    // The wfi sits at offset 8, behind the two start words, and the jump at offset 12 returns to
    // it.
    append_le32(code, load_addr + 8);
    append_le32(code, kRiscvWfi);
    append_le32(code, kRiscvJumpBack4);
    return code;
}

}  // namespace korvsim
