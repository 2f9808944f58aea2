// Step 1, second half: the firmware file list, the whole-flash image, efuse file copies, the
// production pack and the signed loader of secure chips.
#include <algorithm>
#include <filesystem>
#include <map>

#include "chipsupport/loader_image.h"
#include "chipsupport/production_pack.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/base_eflash_loader.h"
#include "loader/efuse_image.h"
#include "loader/loader_util.h"
#include "loader/whole_flash_image.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// Flash addresses travel as 32-bit words: a file reaching past 4 GiB fits no chip, and is refused
// before the whole-flash image would stretch out to it.
constexpr std::int64_t kAddressSpace = std::int64_t{1} << 32;

// The end is exclusive, so a file may finish exactly at 4 GiB: 0x1000 bytes at 0xFFFFF000 pass,
// 0x1001 bytes do not.
bool within_address_space(const std::string& path, std::int64_t address, std::int64_t size) {
    if (address + size <= kAddressSpace) {
        return true;
    }
    ku::printf(loader::format(
        "Error: The file %s at 0x%llX ends at 0x%llX, beyond the 4 GiB flash address space",
        path.c_str(), static_cast<unsigned long long>(address),
        static_cast<unsigned long long>(address + size)));
    return false;
}

}  // namespace

// Turns the requested files into two parallel lists, addresses and paths, sorted by address. A
// repeated address returns at once with empty lists; a bad file or an overlap clears ok but lets
// the loop go on, so one run reports the other bad files too.
BaseEflashLoader::FileList BaseEflashLoader::get_flash_file_and_address() {
    struct Item {
        std::int64_t value;
        std::string addr;
        std::string path;
        std::int64_t size = 0;
    };
    std::vector<Item> items;
    std::map<std::int64_t, std::string> taken;  // address -> entry name
    for (const RequestFile& entry : _request.files) {
        if (!entry.address) {
            ku::printf("Error: The address ", entry.address_text, " of ", entry.name,
                       " is not hex");
            continue;
        }
        if (auto it = taken.find(*entry.address); it != taken.end()) {
            ku::printf(loader::format("Error: %s has same addresse %s with %s!", entry.name.c_str(),
                                      entry.address_text.c_str(), it->second.c_str()));
            return {};
        }
        taken.emplace(*entry.address, entry.name);
        items.push_back({*entry.address, loader::strip_0x(entry.address_text), entry.path});
    }
    // The overlap check below compares neighbours only, and write_flash_img and the OTP range take
    // the first entry as the lowest, so the order is needed.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.value < b.value; });
    FileList out{true, {}, {}};
    for (auto& item : items) {
        out.addresses.push_back(item.addr);
        out.files.push_back(item.path);
        if (item.path.empty() && !_request.write) {
            continue;  // a read or an erase names its range in the flash group, with no file
        }
        auto size = loader::regular_file_size(loader::resolve_existing(item.path));
        if (!size || loader::refuse_empty_image(item.path, *size) ||
            !within_address_space(item.path, item.value, *size)) {
            out.ok = false;
            // The size stays 0, so a file already refused does not also raise an overlap error as
            // the lower neighbour.
            continue;
        }
        item.size = *size;
    }
    // Writing i + 1 on the left keeps an empty list from underflowing. Example: a file at 0x0
    // followed by one at 0x2000 may hold up to 0x2000 bytes; 0x2001 is refused.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        std::int64_t gap = items[i + 1].value - items[i].value;
        if (gap < items[i].size) {
            ku::printf(loader::format("Error: path: %s  size: %lld  range: %lld",
                                      items[i].path.c_str(), static_cast<long long>(items[i].size),
                                      static_cast<long long>(gap)));
            ku::printf("Error: The file size exceeds the address space size");
            out.ok = false;
        }
    }
    return out;
}

// Expects the parallel lists of get_flash_file_and_address: files[i] goes to addresses[i], given
// as hex text.
void BaseEflashLoader::write_flash_img(const std::vector<std::string>& addresses,
                                       const std::vector<std::string>& files) {
    if (!records_run()) {
        return;
    }
    std::vector<loader::PlacedFile> placed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        placed.push_back(
            {loader::parse_hex(addresses[i]).value_or(0), loader::resolve_existing(files[i])});
    }
    fs::path dir = ku::chip_path() / _settings.chip_name / "img_create";
    fs::create_directories(dir);
    loader::write_whole_flash_image(dir, placed);
}

// True for a write that goes on to the chip with files for the flash or its OTP;
// step1_files_and_pack then leaves the whole image unwritten. A pack build does not connect, so
// its image is made in step 1.
bool BaseEflashLoader::image_waits_for_flash_size() const {
    return _request.write && !_request.build && (_request.flash || _request.flash_otp) &&
           !_flash_file_list.empty();
}

// The order carries data: the member lists are filled before step1_write_back reads them, the
// efuse keys are set before the configuration is saved, and the efuse and pack files are dealt
// with before step1_encrypt_loader appends to the pack.
RunResult BaseEflashLoader::step1_files_and_pack() {
    FileList list = get_flash_file_and_address();
    if (!list.ok) {
        return RunResult::fail();
    }
    _address_list = list.addresses;
    _flash_file_list = list.files;
    step1_write_back();
    if (!step1_efuse_keys()) {
        return RunResult::fail();
    }
    record_run_for_production_pack();
    if (_request.write && !image_waits_for_flash_size()) {
        write_flash_img(list.addresses, list.files);
    }
    // The OTP range comes from the first file alone, and its end is inclusive: a file of 0x400
    // bytes at 0x0 gives start 0x0 and end 0x3FF.
    if (_request.write && _request.flash_otp && !list.files.empty()) {
        const std::int64_t first = loader::parse_hex(list.addresses[0]).value_or(0);
        const auto size =
            static_cast<std::int64_t>(fs::file_size(loader::resolve_existing(list.files[0])));
        _request.start = first;
        _request.end = first + size - 1;
    }
    if (!step1_efuse_files(list)) {
        return RunResult::fail();
    }
    if ((_settings.encrypt != 0 || _settings.sign != 0) && _traits.sign_loader_in_step1 &&
        !step1_encrypt_loader()) {
        return RunResult::fail();
    }
    // Ends a build successfully here, before step1_create_link is reached.
    if (_request.build) {
        return RunResult::over();
    }
    return RunResult::next();
}

// Prepares the efuse entries of the configuration. burn_en is written in both cases, so the value
// of an earlier run does not linger in the file.
bool BaseEflashLoader::step1_efuse_keys() {
    if (!_request.efuse) {
        _cfg->set("EFUSE_CFG", "burn_en", "false");
        return true;
    }
    _cfg->set("EFUSE_CFG", "burn_en", "true");
    const std::string& efuse = _request.efuse_file;
    if (efuse.empty()) {
        return true;  // encrypted efuse data
    }
    std::error_code missing;
    // The error_code overload does not throw, so a file that cannot be found skips the size check
    // instead of ending the step.
    if (fs::exists(efuse, missing) && !efuse::efuse_files_fit(efuse, efuse_mask_of(_request))) {
        return false;  // refused before it is copied, packed or sent
    }
    // These name the copies that step1_efuse_files makes, not the user's own paths.
    _cfg->set("EFUSE_CFG", "file",
              "chips/" + _settings.chip_name + "/efuse_bootheader/efusedata.bin");
    _cfg->set("EFUSE_CFG", "maskfile",
              "chips/" + _settings.chip_name + "/efuse_bootheader/efusedata_mask.bin");
    return true;
}

// Brings the efuse copies in the chip's directories in line with this run, then builds the
// production pack for a write or a build. Other runs get as far as the copies and succeed without
// a pack.
bool BaseEflashLoader::step1_efuse_files(const FileList& list) {
    if (!records_run()) {
        return true;  // the efuse files and the pack of the last programming run stay
    }
    std::vector<fs::path> dirs = {ku::chip_path() / _settings.chip_name / "efuse_bootheader",
                                  ku::chip_path() / _settings.chip_name / "img_create"};
    std::vector<std::string> resolved;
    for (const auto& f : list.files) {
        resolved.push_back(loader::resolve_existing(f).string());
    }
    bool pack = _request.write || _request.build;
    fs::create_directories(dirs[1]);  // the pack is written there even without a whole image
    // Without efuse data, copies from an earlier run are removed so that the pack does not pick
    // them up. A copy that is not there is no error, hence the ignored error code.
    if (!_request.efuse) {
        for (const auto& d : dirs) {
            std::error_code ec;
            fs::remove(d / "efusedata.bin", ec);
            fs::remove(d / "efusedata_mask.bin", ec);
        }
        return !pack || chipsupport::compress_dir(_settings.chip_name, "img_create", false,
                                                  list.addresses, resolved);
    }
    const std::string& efuse = _request.efuse_file;
    if (efuse.empty()) {
        return true;  // encrypted efuse data: no production pack
    }
    const std::string mask = efuse_mask_of(_request);
    // Each stays empty when its source file does not exist, which tells compress_dir that there is
    // none to add.
    std::optional<std::string> efuse_copy, mask_copy;
    try {
        std::error_code ec;
        for (const auto& d : dirs) {
            fs::create_directories(d);
            if (fs::exists(efuse, ec)) {
                fs::copy_file(efuse, d / "efusedata.bin", fs::copy_options::overwrite_existing);
                // Both directories receive a copy, but the path handed on is the one under
                // efuse_bootheader, whichever pass of the loop sets it.
                efuse_copy = (dirs[0] / "efusedata.bin").string();
            }
            if (fs::exists(mask, ec)) {
                fs::copy_file(mask, d / "efusedata_mask.bin", fs::copy_options::overwrite_existing);
                mask_copy = (dirs[0] / "efusedata_mask.bin").string();
            }
        }
    } catch (const std::exception& e) {
        ku::printf(e.what());
        loader::print_error_code(ToolCode::LoadHelpBinFail);
        return false;
    }
    return !pack || chipsupport::compress_dir(_settings.chip_name, "img_create", true,
                                              list.addresses, resolved, efuse_copy, mask_copy);
}

// Writes the processed loader beside the original and, for a recorded run, adds it to the
// production pack. Exceptions from reading, processing or writing are logged and fail the step.
bool BaseEflashLoader::step1_encrypt_loader() {
    try {
        auto [ok, data] = chipsupport::encrypt_loader_bin(
            _chip.chip_type, _settings.eflash_loader_file, _settings.sign, _settings.encrypt,
            _settings.encrypt_key, _settings.encrypt_iv, _settings.public_key,
            _settings.private_key, _settings.private_key_str, _settings.public_key_str);
        if (!ok) {
            return true;
        }
        fs::path loader(_settings.eflash_loader_file);
        // For example, eflash_loader_38p4m.bin gives eflash_loader_38p4m_encrypt.bin in the same
        // directory.
        fs::path out = loader.parent_path() /
                       (loader.stem().string() + "_encrypt" + loader.extension().string());
        loader::write_file(out, data);
        if (!records_run()) {
            return true;
        }
        std::string name = loader.filename().string();
        std::string stem = name.substr(0, name.find('.'));
        // The path relative to the chips directory serves twice: to find the file on disk and as
        // the name of its entry in the pack.
        std::string rel = _settings.chip_name + "/eflash_loader/" + stem + "_encrypt.bin";
        fs::path pack = ku::chip_path() / _settings.chip_name / "img_create" / "whole_img.pack";
        chipsupport::pack_append_file(pack.string(), (ku::chip_path() / rel).string(), rel);
        return true;
    } catch (const std::exception& e) {
        ku::printf(e.what());
        return false;
    }
}
