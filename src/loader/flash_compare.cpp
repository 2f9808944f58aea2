// A verify-only run: the flash compared with the files a write would program, by the chip's
// digests, without erasing or writing anything.
#include <algorithm>

#include "core/korv_utils.h"
#include "loader/changed_sectors.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

namespace {

std::string range_text(std::int64_t start, std::int64_t length) {
    return loader::format("0x%llX-0x%llX", static_cast<unsigned long long>(start),
                          static_cast<unsigned long long>(start + length - 1));
}

}  // namespace

bool FlashOps::flash_compare(const FlashImage& image, std::int64_t address) {
    RunReporter& events = _session.events();
    events.open_phase(run_events::Phase::verify);
    const bool compared = compare_with_flash(image, address);
    events.close_phase(compared);
    return compared;
}

bool FlashOps::compare_with_flash(const FlashImage& image, std::int64_t address) {
    const Bytes& data = image.data;
    std::int64_t length = static_cast<std::int64_t>(data.size());
    if (!image_fits_flash(image.name, address, length)) {
        return false;
    }
    ScopedTimeout digest_time(_session);
    allow_digest_time(length);
    Bytes host = host_digest(data);
    ku::printf("XIP mode verify");
    BytesResult dev = flash_read_sha_main_process_xip(address, length, false, std::nullopt, {});
    if (!dev.first) {
        return false;  // the chip gave no digest: nothing could be compared
    }
    if (digest_agrees(dev, host)) {
        return true;
    }
    auto sectors = loader::sectors_of(address, length);
    auto changed = changed_sectors(sectors, address, data);
    if (!changed) {
        return false;
    }
    // Ranges are named in the address space of the run, also while flash 2 is selected.
    const std::int64_t base = bank_base();
    auto first = std::find(changed->begin(), changed->end(), true);
    if (first == changed->end()) {
        // The sectors agree where the whole range did not: only the whole range can be named.
        _differing.push_back(range_text(base + address, length));
        return true;
    }
    const auto& sector = sectors[static_cast<std::size_t>(first - changed->begin())];
    ku::printf("The first differing sector is ", range_text(base + sector.start, sector.length));
    std::string named;
    for (const auto& run : loader::changed_runs(sectors, *changed)) {
        _differing.push_back(range_text(base + run.start, run.length));
        named += (named.empty() ? "" : ", ") + _differing.back();
    }
    ku::printf("The differing ranges are ", named);
    return true;
}
