// Efuse images, masks, protected files and the block write plan of each chip family.
#include "loader/efuse_image.h"

#include <algorithm>
#include <filesystem>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

namespace efuse {

namespace {

// Block bounds: [start, end) of blocks 0, 1 and the remainder.
constexpr std::int64_t kBlocks[3][2] = {{0, 128}, {128, 256}, {256, 512}};
constexpr const char* kBlockLogs[3] = {"Load efuse 0", "Load efuse 1", "Load efuse remainder"};
constexpr std::int64_t kWord = 4;       // protection word at the end of each block
constexpr std::int64_t kWordLead = 12;  // zero bytes before it, to make a 16-byte write

// Bytes [s, e) of `data`, shorter (or empty) where the data ends first.
Bytes slice(const Bytes& data, std::int64_t s, std::int64_t e) {
    // The start is limited first so that clamp never gets a lower bound above its upper one, which
    // would be undefined. For a 300-byte image, [256, 512) gives 44 bytes; for a 100-byte image it
    // gives none.
    auto size = static_cast<std::int64_t>(data.size());
    s = std::min(s, size);
    e = std::clamp(e, s, size);
    return Bytes(data.begin() + s, data.begin() + e);
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

BlockWrite whole_write(const Bytes& image, const Bytes& mask, int block) {
    auto [s, e] = kBlocks[block];
    // The last two values describe the full block even when the image ends inside it: a 300-byte
    // image has 44 data bytes in the remainder, yet the length given is 256.
    return {
        kBlockLogs[block], BlockKind::whole, s, slice(image, s, e), slice(mask, s, e), s, e - s};
}

// Writes a block with its protection word left zero in both data and mask; word_write brings that
// word later. For block 0 this is image bytes 0 to 123 and four zeros, 128 bytes in all.
BlockWrite body_write(const Bytes& image, const Bytes& mask, int block) {
    std::int64_t s = kBlocks[block][0], e = kBlocks[block][1] - kWord;
    Bytes zeros(kWord, 0);
    return {kBlockLogs[block],
            BlockKind::body,
            s,
            join(slice(image, s, e), zeros),
            join(slice(mask, s, e), zeros),
            s,
            e - s + kWord};
}

// For block 0 the write starts at 112: twelve zeros over bytes 112 to 123, then the word at 124.
// The body has already filled those twelve bytes, and zeros program no efuse bits, so they keep
// their values.
BlockWrite word_write(const Bytes& image, const Bytes& mask, int block) {
    std::int64_t s = kBlocks[block][1] - kWord, e = kBlocks[block][1];
    Bytes zeros(kWordLead, 0);
    return {"",
            BlockKind::protection,
            s - kWordLead,
            join(zeros, slice(image, s, e)),
            join(zeros, slice(mask, s, e)),
            s - kWordLead,
            kWordLead + kWord};
}

}  // namespace

std::string efuse_mask_path(const std::string& efuse_file) {
    const std::filesystem::path path(efuse_file);
    std::string name = path.filename().string();
    // Only a ".bin" ending is dropped: a.bin gives a_mask.bin, but a.img gives a.img_mask.bin.
    if (name.ends_with(".bin")) {
        name.resize(name.size() - 4);
    }
    return (path.parent_path() / (name + "_mask.bin")).string();
}

bool image_size_fits(std::int64_t size) {
    if (size <= kEfuseSize) {
        return true;
    }
    ku::printf("Error: The efuse image has ", size, " bytes, at most 512 fit");
    return false;
}

bool mask_covers(const std::string& mask_file, std::int64_t mask_size, std::int64_t image_size) {
    // efuse_compare takes mask bytes past the end as zero, so a short mask would leave the tail of
    // the image out of a masked check.
    if (mask_size >= image_size) {
        return true;
    }
    ku::printf("Error: The efuse mask file ", mask_file, " has ", mask_size,
               " bytes, fewer than the ", image_size, " bytes of the efuse image");
    return false;
}

bool efuse_files_fit(const std::string& efuse_file, const std::string& mask_file) {
    auto size = loader::regular_file_size(efuse_file);
    if (!size) {
        return false;
    }
    if (*size == 0) {
        ku::printf("Error: The efuse file ", efuse_file, " is empty: there is nothing to write");
        return false;
    }
    // A protected file carries its image after the header.
    const std::int64_t image = *size > static_cast<std::int64_t>(kProtectedHeader)
                                   ? *size - static_cast<std::int64_t>(kProtectedHeader)
                                   : *size;
    // The size alone decides here: 4608 bytes count as a 512-byte image behind the header, while a
    // file of 513 to 4096 bytes counts in full and is refused.
    if (!image_size_fits(image)) {
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(mask_file, ec)) {
        return true;  // made from the image when it is written
    }
    auto mask = loader::regular_file_size(mask_file);
    return mask && mask_covers(mask_file, *mask, image);
}

// The mask works by whole bytes: 0x01 gives 0xFF and 0x00 stays 0x00.
Bytes efuse_create_mask_data(const Bytes& efuse) {
    Bytes mask(efuse.size());
    std::transform(efuse.begin(), efuse.end(), mask.begin(),
                   [](std::uint8_t b) { return b != 0 ? 0xFF : 0x00; });
    return mask;
}

// Passes when the written bits read back as set; additional bits set in the chip do not matter.
// Written 0x05 with mask 0xFF passes on a read of 0x07 and fails on 0x04. The strict check also
// demands that the mask cover each written bit: with mask 0x04 it fails for 0x05, while the other
// check looks at 0x04 alone.
bool efuse_compare(const Bytes& read, const Bytes& mask, const Bytes& written, EfuseCheck check) {
    if (read.size() < written.size()) {
        ku::printf("Compare failed: read ", read.size(), " bytes, written ", written.size());
        return false;
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::uint8_t m = i < mask.size() ? mask[i] : 0;
        std::uint8_t checked = check == EfuseCheck::strict ? written[i] : written[i] & m;
        if ((read[i] & m & written[i]) != checked) {
            ku::printf("Compare failed: ", i, " ", static_cast<int>(read[i]), " ",
                       static_cast<int>(written[i]));
            return false;
        }
    }
    return true;
}

// Leading zeros make the offset in the image equal the efuse address, which must not be negative.
// Three bytes at address 5 end at 8, and the image is padded to 16.
Bytes efuse_data_image(std::int64_t address, const Bytes& data) {
    Bytes image(static_cast<std::size_t>(address), 0);
    image.insert(image.end(), data.begin(), data.end());
    image.resize((image.size() + 15) / 16 * 16, 0);
    return image;
}

ProtectedImage decrypt_protected_file(const Bytes& file, const Bytes& key, const Bytes& iv) {
    ProtectedImage out;
    // A file of exactly the header's size is refused too, as it holds no image.
    if (file.size() <= kProtectedHeader) {
        out.message = "Error: A protected efuse file must be longer than 4096 bytes";
        return out;
    }
    Bytes stored_crc(file.begin(), file.begin() + 4);
    Bytes encrypted(file.begin() + kProtectedHeader, file.end());
    if (encrypted.size() % 16 != 0) {
        out.message = "Error: The encrypted efuse image is not a multiple of 16 bytes";
        return out;
    }
    out.image = ku::img_create_decrypt_data(encrypted, key, iv, 0);
    if (out.image.empty()) {
        out.message = "Error: The decrypted efuse image is empty";
        return out;
    }
    // The stored CRC is that of the plain image, so a wrong key or IV shows up here. crc_mismatch
    // sets this case apart from the other failures; the image is still filled then, so callers
    // must go by ok.
    if (ku::get_crc32_bytearray(out.image) != stored_crc) {
        out.crc_mismatch = true;
        out.message = "Efuse crc check failed";
        return out;
    }
    out.ok = true;
    return out;
}

EfuseLayout efuse_layout(const std::string& chip_type, const std::string& chip_ver) {
    EfuseLayout layout;
    const chipsupport::EfuseLayoutCfg& cfg = chipsupport::chip_facts(chip_type).efuse;
    layout.whole_blocks = cfg.whole_blocks;
    // Both conditions are needed: the chip's record asks for the CRC, and the revision is exactly
    // "a1".
    layout.block_crc = cfg.block_crc_from_a1 && chip_ver == "a1";
    return layout;
}

std::vector<BlockWrite> plan_block_writes(const Bytes& image, const Bytes& mask,
                                          const EfuseLayout& layout) {
    auto size = static_cast<std::int64_t>(image.size());
    std::vector<BlockWrite> plan;
    if (layout.whole_blocks) {
        // Whole blocks go from the remainder down, block 0 last. Block 0 is planned even for an
        // empty image, the others only when the image reaches into them: 128 bytes need block 0
        // alone, 129 also block 1.
        for (int block = 2; block >= 0; --block) {
            if (block == 0 || size > kBlocks[block][0]) {
                plan.push_back(whole_write(image, mask, block));
            }
        }
        return plan;
    }
    for (int block = 0; block < 3; ++block) {
        if (block == 0 || size > kBlocks[block][0]) {
            // The body comes before its protection word, so that the block's data is in place
            // before its protection is written.
            plan.push_back(body_write(image, mask, block));
            plan.push_back(word_write(image, mask, block));
        }
    }
    return plan;
}

std::optional<BlockWrite> first_unaligned(const std::vector<BlockWrite>& plan) {
    for (const auto& w : plan) {
        // With split blocks, an image of up to 512 bytes passes only if it ends at 128, 256 or
        // 512. At 304 bytes the remainder's body has 48 + 4 = 52 bytes, and its word write only
        // the 12 zeros.
        if (w.plain.size() % 16 != 0) {
            return w;
        }
    }
    return std::nullopt;
}

Bytes block_payload(const BlockWrite& write, const Bytes& sent, bool with_crc) {
    Bytes address = ku::int_to_4bytearray_l(write.address);
    Bytes payload = join(address, sent);
    if (with_crc && write.kind != BlockKind::whole) {
        // The CRC covers the plain data, even when what is sent is encrypted. The 8 stands for the
        // four address bytes and the four CRC bytes, so a 128-byte body counts as 136.
        Bytes covered = ku::int_to_2bytearray_l(static_cast<std::int64_t>(write.plain.size()) + 8);
        covered = join(join(covered, address), write.plain);
        payload = join(payload, ku::get_crc32_bytearray(covered));
    }
    return payload;
}

}  // namespace efuse
