// The efuse image side of efuse writes, free of any chip traffic: masks, the read-back
// comparison, the image made from data at an address, protected efuse files, and the plan of
// block writes for one image with the payload of each write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace efuse {

inline constexpr std::int64_t kEfuseSize = 512;
// A file longer than this is a protected file: CRC, unused bytes, then the encrypted image.
inline constexpr std::size_t kProtectedHeader = 4096;

// The largest efuse data file: a protected file's header followed by a whole encrypted image.
inline constexpr std::int64_t kLargestEfuseFile = kProtectedHeader + kEfuseSize;

// Whether an image of `size` bytes fits the efuse; false after the "Error: The efuse image has
// N bytes, at most 512 fit" line.
bool image_size_fits(std::int64_t size);
// Whether a mask of `mask_size` bytes covers an image of `image_size` bytes; false after an
// "Error:" line naming the mask file. A shorter mask would leave the rest of the image written
// unchecked.
bool mask_covers(const std::string& mask_file, std::int64_t mask_size, std::int64_t image_size);
// The efuse data file and, when it exists, its mask file, judged by their sizes before either is
// read: both regular files, the efuse file not empty, the image they carry at most 512 bytes, the
// mask covering it. False after an "Error:" line.
bool efuse_files_fit(const std::string& efuse_file, const std::string& mask_file);

// 0xFF for every non-zero byte, 0x00 for every zero byte.
Bytes efuse_create_mask_data(const Bytes& efuse);

// The mask file of an efuse data file, in the same folder: "NAME_mask.bin" for "NAME.bin", and
// the whole file name followed by "_mask.bin" for any other name, so that it never names the
// data file itself. Only the file name is looked at, never the folders above it.
std::string efuse_mask_path(const std::string& efuse_file);

// How the read-back of an efuse write is judged. Every write is read back: a fuse that did not
// blow is one-time damage that must fail the run, whatever else the run was set up for.
enum class EfuseCheck {
    // Every written bit under the mask must read set; written bits the mask leaves out are not
    // looked at. The check of every efuse write by default.
    masked,
    // As `masked`, and a written bit the mask leaves out fails too, so the mask must cover the
    // whole image. The stricter check of a factory line (EFUSE_CFG factory_mode = true), which
    // wants its mask files to name every bit it blows.
    strict,
};

// For every position i of `written`: with `strict`, (read[i] & mask[i]) & written[i] must equal
// written[i]; with `masked`, read[i] & mask[i] & written[i] must equal written[i] & mask[i]
// (a missing mask byte counts as 0x00). Positions beyond `written` were not written and are not
// checked; a read shorter than `written` fails. Logs "Compare failed: " at the first difference.
bool efuse_compare(const Bytes& read, const Bytes& mask, const Bytes& written, EfuseCheck check);

// `address` zero bytes, the data, then zero bytes up to the next multiple of 16.
Bytes efuse_data_image(std::int64_t address, const Bytes& data);

// The CRC-32 checked plain image of a protected efuse file (longer than 4096 bytes), decrypted
// with AES-128-CBC under the given pair. ok false with `crc_mismatch` set when the CRC differs
// (code 0021); ok false with a message for any other failure.
struct ProtectedImage {
    bool ok = false;
    bool crc_mismatch = false;
    Bytes image;
    std::string message;
};
ProtectedImage decrypt_protected_file(const Bytes& file, const Bytes& key, const Bytes& iv);

// How a chip family lays out its efuse block writes.
struct EfuseLayout {
    bool whole_blocks = false;  // kr530: whole 128/128/256-byte blocks, highest first
    bool block_crc = false;     // a CRC-32 follows the data of the non-whole writes
};
EfuseLayout efuse_layout(const std::string& chip_type, const std::string& chip_ver);

enum class BlockKind { body, protection, whole };

// One block write: the plain data P sent at `address`, and what verification reads back and
// compares it with.
struct BlockWrite {
    std::string log;  // "Load efuse 0" etc. before the first write of a block, else empty
    BlockKind kind = BlockKind::body;
    std::int64_t address = 0;
    Bytes plain;
    Bytes mask;
    std::int64_t read_address = 0;
    std::int64_t read_length = 0;
};
std::vector<BlockWrite> plan_block_writes(const Bytes& image, const Bytes& mask,
                                          const EfuseLayout& layout);

// The first write whose plain data cannot go over the secure channel (length not a multiple
// of 16), if any.
std::optional<BlockWrite> first_unaligned(const std::vector<BlockWrite>& plan);

// The payload of a block write: address, the data as sent (plain or encrypted), and with
// `with_crc` a CRC-32 over the 2-byte length of P + 8, the address and the plain P.
Bytes block_payload(const BlockWrite& write, const Bytes& sent, bool with_crc);

}  // namespace efuse
