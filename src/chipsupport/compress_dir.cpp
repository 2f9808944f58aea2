// The production pack whole_img.pack: stage the run's files, then zip them as stored entries.
#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "chipsupport/pack_writer.h"
#include "chipsupport/production_pack.h"
#include "core/korv_utils.h"
#include "core/run_temp_dir.h"

namespace fs = std::filesystem;

namespace chipsupport {

namespace {

constexpr std::array<std::string_view, 3> not_firmware{"flash_para.bin", "efusedata.bin",
                                                       "efusedata_mask.bin"};

bool is_firmware_name(const std::string& base) {
    const auto dot = base.rfind('.');
    const std::string suffix = dot == std::string::npos ? base : base.substr(dot + 1);
    return (suffix == "bin" || suffix == "dtb") &&
           std::find(not_firmware.begin(), not_firmware.end(), base) == not_firmware.end();
}

// A copy of a run's efuse data or mask, as the chip's efuse folder keeps it.
bool is_efuse_file(const std::string& file) {
    const std::string base = fs::path(korv_utils::convert_path(file)).filename().string();
    return base == not_firmware[1] || base == not_firmware[2];
}

// The file's path inside chip_dir, or nothing for a file outside it.
std::optional<fs::path> inside(const fs::path& file, const fs::path& chip_dir) {
    const fs::path rel =
        fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(chip_dir));
    if (rel.empty() || *rel.begin() == "..") {
        return std::nullopt;
    }
    return rel;
}

std::vector<std::string> efuse_bootheader_files(const fs::path& chip_dir) {
    std::vector<std::string> out;
    try {
        for (const auto& entry : fs::directory_iterator(chip_dir / "efuse_bootheader")) {
            if (entry.is_regular_file()) {
                out.push_back(entry.path().string());
            }
        }
    } catch (const fs::filesystem_error& e) {
        throw KorvError(e.what());
    }
    return out;
}

void stage_file(const std::string& file, const fs::path& chip_dir, const fs::path& staging) {
    const fs::path src = korv_utils::resolve_app_path(korv_utils::convert_path(file));
    const std::string base = src.filename().string();
    fs::path target;
    if (is_firmware_name(base)) {
        target = staging / "img_create" / base;
    } else if (auto rel = inside(src, chip_dir)) {
        target = staging / *rel;
    } else {
        return;  // neither firmware nor chip data: written to the chip, not packed
    }
    fs::create_directories(target.parent_path());
    fs::copy_file(src, target, fs::copy_options::overwrite_existing);
}

// "YYYY-MM-DD HH:MM:SS" local time, no line end.
void write_version(const fs::path& staging) {
    const std::time_t now = std::chrono::system_clock::to_time_t(korv_utils::log_now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::ofstream out(staging / "version.txt", std::ios::binary | std::ios::trunc);
    out.write(text, static_cast<std::streamsize>(n));
    out.close();
    if (!out) {
        throw KorvError("Cannot write " + (staging / "version.txt").string());
    }
}

// Entries are named by their path below `root`, which holds the staging folder.
void zip_staging(const fs::path& pack, const fs::path& root, const fs::path& staging,
                 bool owner_only) {
    PackWriter writer(pack, true, owner_only);
    for (const auto& entry : fs::recursive_directory_iterator(staging)) {
        if (entry.is_regular_file()) {
            writer.add_file(entry.path(), entry.path().lexically_relative(root).generic_string());
        }
    }
    writer.commit();
}

}  // namespace

bool compress_dir(const std::string& chipname, const std::string& zippath, bool efuse_load,
                  const std::vector<std::string>& address, std::vector<std::string> flash_file,
                  const std::optional<std::string>& efuse_file,
                  const std::optional<std::string>& efuse_mask_file) {
    if (!check_pt_file(flash_file, address)) {
        korv_utils::printf("PT Check Fail");
        korv_utils::set_error_code(ToolCode::PtCheckFail);
        return false;
    }
    const fs::path chip_dir = korv_utils::chip_path() / chipname;
    flash_file.push_back((chip_dir / "eflash_loader" / "eflash_loader_cfg.ini").string());
    for (auto& f : efuse_bootheader_files(chip_dir)) {
        flash_file.push_back(std::move(f));
    }
    bool efuse_data = false;
    for (const auto* extra : {&efuse_file, &efuse_mask_file}) {
        if (efuse_load && extra->has_value()) {
            flash_file.push_back(**extra);
            efuse_data = true;
        }
    }
    efuse_data = efuse_data || std::any_of(flash_file.begin(), flash_file.end(), is_efuse_file);

    // The run stages in a fresh folder of its own: a run of the same chip type on another port
    // may pack at the same time, and what an earlier run left must not end up in this pack.
    fs::path root;
    bool packed = false;
    try {
        root = make_run_temp_dir(fs::temp_directory_path(), "loom-pack-");
        const fs::path staging = root / chipname;
        for (const auto& f : flash_file) {
            stage_file(f, chip_dir, staging);
        }
        write_version(staging);
        // Efuse data may be key material: such a pack is kept like the keys file.
        zip_staging(chip_dir / zippath / "whole_img.pack", root, staging, efuse_data);
        packed = true;
    } catch (const std::exception& e) {
        korv_utils::printf(e.what());
    }
    if (!root.empty()) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return packed;
}

bool pack_append_file(const std::string& pack_path, const std::string& file_path,
                      const std::string& entry_name) {
    try {
        PackWriter writer(pack_path, false);
        writer.add_file(file_path, entry_name);
        writer.commit();
    } catch (const std::exception& e) {
        korv_utils::printf(e.what());
        return false;
    }
    return true;
}

}  // namespace chipsupport
