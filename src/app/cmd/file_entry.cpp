// Resolution of one file entry of the run configuration: path variables, the chip name, path
// separators, a "*" wildcard in the file name, and "@partition" addresses and sizes.
#include "app/cmd/file_entry.h"

#include <system_error>

#include "app/cmd/main_class.h"
#include "app/cmd/path_vars.h"
#include "app/cmd/wildcard.h"
#include "core/korv_bytes.h"
#include "core/korv_log.h"
#include "core/text_util.h"
#include "link/kr_serial_uart.h"

namespace fs = std::filesystem;

namespace {

// The one directory entry matching the path's file name; nullopt after logging why.
std::optional<std::string> match_wildcard(const fs::path& path, const std::string& label) {
    // Collects full paths rather than stopping at the first hit, because two matches must be told
    // apart from one. The directory part is taken literally, so a wildcard works only in the last
    // path component, and subdirectories are not searched.
    std::vector<std::string> matches;
    std::error_code ec;
    fs::directory_iterator dir(path.parent_path(), ec);
    if (ec) {
        korv_utils::printf(ec.message(), ": ", path.parent_path().string());
        return std::nullopt;
    }
    for (const auto& entry : dir) {
        if (wildcard_match(path.filename().string(), entry.path().filename().string())) {
            matches.push_back((path.parent_path() / entry.path().filename()).string());
        }
    }
    if (matches.size() > 1) {
        korv_utils::printf("Error: Multiple files were matched for ", label);
        return std::nullopt;
    }
    if (matches.empty()) {
        korv_utils::printf("Error: Image file matched ", label, " is non existent");
        return std::nullopt;
    }
    return matches.front();
}

// Reuses the slot of an entry with the same name, so its position in the list stays and no
// address, path or size of an earlier resolution survives. The returned reference points into
// `config.files` and holds only until that vector grows, so nothing may be added while a caller
// still uses it.
RunFileEntry& store_entry(RunConfig& config, const std::string& name) {
    for (auto& entry : config.files) {
        if (entry.name == name) {
            return entry = RunFileEntry{name, "", "", std::nullopt};
        }
    }
    return config.files.emplace_back(RunFileEntry{name, "", "", std::nullopt});
}

const RunFileEntry* find_entry(const RunConfig& config, const std::string& name) {
    for (const auto& entry : config.files) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Needs a stored "partition" entry, since the lookup result is dereferenced unchecked;
// resolve_file_entry tests for it first. The entry's path must be final by now, because the file
// size is read from it.
bool place_by_partition(const RunConfig& config, RunFileEntry& entry) {
    const std::string table = find_entry(config, "partition")->path;
    korv_utils::printf(entry.name, " get address from partition file ", table);
    auto addr = MainClass::get_addr_from_partition_by_name(entry.name, table, 0);
    if (!addr) {
        korv_utils::printf("Fail to find ", entry.name, " in partition");
        return false;
    }
    entry.addr = *addr;
    korv_utils::printf("Address = ", *addr);
    korv_utils::printf(entry.name, " get size from partition file ", table);
    auto size = MainClass::get_size_from_partition_by_name(entry.name, table, 0);
    if (!size) {
        korv_utils::printf("Fail to find ", entry.name, " in partition");
        return false;
    }
    entry.size = *size;
    korv_utils::printf("Size = ", *size);
    std::error_code ec;
    const auto file_size = fs::file_size(entry.path, ec);
    // A file that exactly fills its partition passes: with a size of 4096, a 4096-byte file is
    // accepted and a 4097-byte one refused. When the file size can't be read, the limit is not
    // applied here.
    if (!ec && static_cast<std::int64_t>(file_size) > *size) {
        korv_utils::printf("Error: ", entry.name, " size exceeds the partition table limit");
        return false;
    }
    return true;
}

}  // namespace

bool resolve_file_entry(RunConfig& config, const std::string& name, const std::string& path,
                        const std::string& addr, const std::string& cpu_id, EntryLabel label) {
    // Variables and separators are resolved before the path is made absolute, so that a
    // variable holding an absolute directory (an SDK root, say) names that directory.
    std::string text = expand_env(path);
    // With chip name "abc" and cpu_id "m0" the variable becomes "abc_m0"; with an empty cpu_id it
    // is just "abc".
    const std::string chip = config.param.chip_name + (cpu_id.empty() ? "" : "_" + cpu_id);
    text = korv_utils::replace_all(text, "$(CHIPNAME)", chip);
    // Outside Windows a backslash is an ordinary file name character, so a path written with
    // backslashes would otherwise count as one long name.
    if (host_system_name() != "Windows") {
        text = korv_utils::replace_all(text, "\\", "/");
    }
    fs::path full(text);
    if (full.is_relative()) {
        const auto& cfg = config.input_path.config;
        // The configuration path is made absolute before its parent is taken, because a bare
        // "run.ini" has an empty parent. With working directory /work, "run.ini" and
        // "img/../a.bin" give /work/img/../a.bin, which the normalization below shortens to
        // /work/a.bin.
        full = cfg ? fs::absolute(fs::path(*cfg)).parent_path() / full : fs::absolute(full);
    }
    text = full.lexically_normal().string();
    RunFileEntry& entry = store_entry(config, name);
    entry.addr = addr;
    entry.path = text;
    std::error_code ec;
    // The literal path is tried first, so a file that really bears the given name wins and no
    // directory search takes place.
    if (!fs::exists(entry.path, ec)) {
        auto match = match_wildcard(entry.path, label == EntryLabel::name ? name : entry.path);
        if (!match) {
            return false;
        }
        entry.path = *match;
    }
    // The partition table must have been resolved by an earlier call. Without it the address text
    // goes on unchanged to the hexadecimal check below, which also covers an address taken from
    // the table.
    if (addr.find("@partition") != std::string::npos && find_entry(config, "partition")) {
        if (!place_by_partition(config, entry)) {
            return false;
        }
    }
    if (!korv_utils::hexstr_to_dec(entry.addr)) {
        korv_utils::printf("Error: ", entry.addr, " is an invalid hexadecimal value");
        return false;
    }
    return true;
}

bool MainClass::get_value_file(RunConfig& config, const std::string& name, const std::string& path,
                               const std::string& addr, const std::string& cpu_id) {
    return resolve_file_entry(config, name, path, addr, cpu_id, EntryLabel::path);
}
