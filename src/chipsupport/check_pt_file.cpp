// The partition overlap check: no firmware file may reach into the next file's flash address.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "chipsupport/production_pack.h"
#include "core/korv_utils.h"

namespace chipsupport {

namespace {

struct Placed {
    std::string path;
    std::uint64_t addr;
};

}  // namespace

bool check_pt_file(const std::vector<std::string>& files, const std::vector<std::string>& addrs) {
    if (files.size() != addrs.size()) {
        throw KorvError("Partition check needs one address per file");
    }
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        placed.push_back({korv_utils::convert_path(files[i]), korv_utils::hexstr_to_int(addrs[i])});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.addr < b.addr; });
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
        std::error_code ec;
        const std::uintmax_t size =
            std::filesystem::file_size(korv_utils::resolve_app_path(placed[i].path), ec);
        if (ec) {
            korv_utils::printf(placed[i].path, ": ", ec.message());
            return false;
        }
        // As a distance: an address near the top of the 64-bit range plus a size wraps.
        if (placed[i + 1].addr - placed[i].addr < size) {
            korv_utils::printf("pt check fail, ", placed[i].path, " is overlayed with ",
                               placed[i + 1].path,
                               " in flash layout, please check your partition table to fix "
                               "this issue");
            return false;
        }
    }
    return true;
}

}  // namespace chipsupport
