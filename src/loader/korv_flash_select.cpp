// Flash configuration file lookup, flash parameter blocks and the boot header fit check.
#include "loader/korv_flash_select.h"

#include <algorithm>
#include <climits>

#include "chipsupport/bootheader.h"
#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace korv_flash_select {

namespace {

// "KVNP" at i and "FCFG" at i + 8, both as little-endian words of those ASCII bytes.
bool signature_at(const Bytes& d, std::size_t i) {
    static constexpr std::uint8_t kvnp[] = {'K', 'V', 'N', 'P'};
    static constexpr std::uint8_t fcfg[] = {'F', 'C', 'F', 'G'};
    return i + 12 <= d.size() && std::equal(kvnp, kvnp + 4, d.begin() + i) &&
           std::equal(fcfg, fcfg + 4, d.begin() + i + 8);
}

}  // namespace

std::string get_suitable_file_name(const fs::path& folder, const std::string& jedec_id) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return "";
    }
    std::string wanted = jedec_id + ".conf";
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string name = entry.path().filename().string();
        std::size_t us = name.rfind('_');
        std::string last = us == std::string::npos ? name : name.substr(us + 1);
        if (last == wanted) {
            found.push_back(name);
        }
    }
    if (found.size() > 1) {
        ku::printf("Flash id duplicate and alternative is:");
        for (std::size_t i = 0; i < found.size(); ++i) {
            ku::printf(loader::format("%d:%s", static_cast<int>(i + 1),
                                      found[i].substr(0, found[i].find('.')).c_str()));
        }
    }
    return found.empty() ? "" : found.back();
}

FlashParaBlock update_flash_para_from_cfg(chipsupport::BootHeaderTable table,
                                          const fs::path& file) {
    KVConfigParser cfg;
    cfg.read(file);
    auto opts = cfg.options("FLASH_CFG");
    int lo = INT_MAX, hi = -1;
    for (const auto& [key, value] : opts) {
        if (auto f = chipsupport::find_field(table, key)) {
            lo = std::min(lo, f->offset);
            hi = std::max(hi, f->offset);
        }
    }
    FlashParaBlock out;
    if (hi < 0) {
        return out;
    }
    out.offset = lo;
    out.length = hi - lo + 4;
    out.block.assign(static_cast<std::size_t>(out.length), 0);
    for (const auto& [key, value] : opts) {
        auto f = chipsupport::find_field(table, key);
        if (!f) {
            ku::printf(key, " does not exist");
            continue;
        }
        std::string text = cfg.get("FLASH_CFG", key);
        auto v = loader::parse_num(text);
        if (!v) {
            throw KorvError("Error: The value " + text + " of " + key + " is not a number");
        }
        std::size_t at = static_cast<std::size_t>(f->offset - lo);
        std::uint32_t word = 0;
        for (int b = 3; b >= 0; --b) {
            word = (word << 8) | out.block[at + static_cast<std::size_t>(b)];
        }
        std::uint64_t merged = (word & chipsupport::get_int_mask(f->pos, f->bitlen)) +
                               (static_cast<std::uint64_t>(*v) << f->pos);
        word = static_cast<std::uint32_t>(merged);
        for (int b = 0; b < 4; ++b) {
            out.block[at + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    if (auto f = chipsupport::find_field(table, "flashcfg_crc32")) {
        out.flashcfg_crc32_offset = f->offset;
    }
    if (auto f = chipsupport::find_field(table, "crc32")) {
        out.crc32_offset = f->offset;
    }
    return out;
}

bool check_flash_bootheader_config(const std::string& chip_type, const std::string& jedec_id,
                                   const std::string& image_file, const std::string& para_file) {
    // A chip type's own folder holds only the parts whose parameters differ on that chip; every
    // other part is shared from the common folder, so no file exists twice.
    fs::path folder = ku::app_path() / "utils" / "flash" / chip_type;
    std::string name = get_suitable_file_name(folder, jedec_id);
    if (name.empty()) {
        folder = folder.parent_path();
        name = get_suitable_file_name(folder, jedec_id);
    }
    std::optional<FlashParaBlock> expected;
    if (!name.empty()) {
        const auto& table = chipsupport::get_chip_module(chip_type).bootheader_cfg_keys.fields;
        expected = update_flash_para_from_cfg(table, folder / name);
        if (!para_file.empty()) {
            loader::write_file(ku::resolve_app_path(para_file), expected->block);
        }
    }
    Bytes image = loader::read_file(loader::resolve_existing(image_file));
    int first = expected ? expected->offset : 12;
    std::size_t length = expected ? expected->block.size() : 84;
    for (std::size_t i = 0; i < 128; i += 4) {
        if (!signature_at(image, i)) {
            continue;
        }
        std::size_t from = i + static_cast<std::size_t>(first);
        Bytes got(image.begin() + std::min(from, image.size()),
                  image.begin() + std::min(from + length, image.size()));
        if (expected && expected->block.size() > 3 && image.size() > i + 15) {
            expected->block[2] = image[i + 14];
            expected->block[3] = image[i + 15];
        }
        std::uint8_t mfg = got.size() > 13 ? got[13] : 0;
        bool differs = !expected || got != expected->block;
        if (differs && mfg != 0xFF && mfg != 0x00) {
            return false;
        }
    }
    return true;
}

}  // namespace korv_flash_select
