// Partition table lookups of the command-line run: an entry is found at the first occurrence
// of its name's bytes anywhere in the table file; its slot addresses and sizes follow at fixed
// offsets as little-endian 32-bit numbers.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/cmd/main_class.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "loader/loader_util.h"

namespace {

constexpr std::size_t kAddressOffset = 9;  // slot 0; slot 1 follows 4 bytes later
constexpr std::size_t kSizeOffset = 17;

// The 32-bit field at `offset` (+ 4 per slot) after the name, or nullopt (after logging why).
std::optional<std::uint32_t> partition_field(const std::string& name,
                                             const std::filesystem::path& file, int slot,
                                             std::size_t offset) {
    if (!loader::regular_file_size(file)) {
        return std::nullopt;
    }
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw KorvError("cannot read partition file " + file.string());
        }
        const std::string data{std::istreambuf_iterator<char>(in), {}};
        const auto at = data.find(name);
        const std::size_t field = at + offset + 4 * static_cast<std::size_t>(slot);
        if (name.empty() || at == std::string::npos || slot < 0 || slot > 1 ||
            field + 4 > data.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint8_t>(data[field + i]);
        }
        return value;
    } catch (const std::exception& e) {
        korv_utils::printf(e.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> MainClass::get_addr_from_partition_by_name(
    const std::string& name, const std::filesystem::path& partition_file, int slot) {
    auto value = partition_field(name, partition_file, slot, kAddressOffset);
    if (!value) {
        return std::nullopt;
    }
    return fmt::format("0x{:x}", *value);
}

std::optional<std::int64_t> MainClass::get_size_from_partition_by_name(
    const std::string& name, const std::filesystem::path& partition_file, int slot) {
    auto value = partition_field(name, partition_file, slot, kSizeOffset);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}
