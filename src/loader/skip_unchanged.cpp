// Writing only what changed: the chip's digest of every sector of the target range is compared
// with the file, and each run of differing sectors is erased and written on its own.
#include <algorithm>

#include "core/korv_utils.h"
#include "loader/changed_sectors.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

bool FlashOps::flash_load_changed(const FlashImage& image, std::int64_t address,
                                  const ProgressCallback& cb) {
    const Bytes& data = image.data;
    std::int64_t length = static_cast<std::int64_t>(data.size());
    if (!image_fits_flash(image.name, address, length)) {
        return false;
    }
    // Each run goes out as a piece of its own; its share of the image's file bytes is what the
    // progress counts for it.
    auto piece = [&](const loader::FlashRange& r) {
        auto from = data.begin() + (r.start - address);
        return FlashImage{loader::piece_name(image.name, "_changed" + std::to_string(r.index)),
                          Bytes(from, from + r.length), r.length * image.file_bytes / length};
    };
    auto sectors = loader::sectors_of(address, length);
    std::vector<bool> changed(sectors.size(), false);
    // One digest of the whole range settles the common case of an unchanged image.
    auto whole = flash_range_digest_matches(address, length, data);
    if (!whole) {
        return false;
    }
    if (!*whole) {
        auto by_sector = changed_sectors(sectors, address, data);
        if (!by_sector) {
            return false;
        }
        changed = std::move(*by_sector);
    }
    auto runs = loader::changed_runs(sectors, changed);
    std::size_t unchanged =
        static_cast<std::size_t>(std::count(changed.begin(), changed.end(), false));
    ku::printf("Skip unchanged: ", unchanged, " of ", sectors.size(), " sectors unchanged, ",
               runs.size(), " run(s) of changed sectors to write");
    for (const auto& run : runs) {
        if (!flash_load_main_process(piece(run), run.start, cb)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<bool>> FlashOps::changed_sectors(
    const std::vector<loader::FlashRange>& sectors, std::int64_t address, const Bytes& data) {
    std::vector<bool> changed;
    for (const auto& sector : sectors) {
        auto from = data.begin() + (sector.start - address);
        auto same = flash_range_digest_matches(sector.start, sector.length,
                                               Bytes(from, from + sector.length));
        if (!same) {
            return std::nullopt;
        }
        changed.push_back(!*same);
    }
    return changed;
}
