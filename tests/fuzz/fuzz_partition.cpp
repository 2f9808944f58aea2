// Partition tables and the overlap check. Lookups by name in any table file give a field that
// lies inside the file or nothing; the overlap check agrees with a plain model of it on files
// of fuzzed sizes at fuzzed addresses.
#include <algorithm>
#include <cctype>

#include "app/cmd/main_class.h"
#include "chipsupport/production_pack.h"
#include "core/korv_error.h"
#include "fuzz_support.h"

namespace {

struct Placed {
    unsigned __int128 addr;
    std::size_t size;
};

// The rule without fixed-width arithmetic: sorted by address, each file ends at or before the
// next one's address.
bool no_overlap(std::vector<Placed> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const Placed& a, const Placed& b) { return a.addr < b.addr; });
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        if (files[i].addr + files[i].size > files[i + 1].addr) {
            return false;
        }
    }
    return true;
}

void lookups(fuzz::Input& input) {
    const std::string name = input.text();
    const int slot = static_cast<int>(input.byte() % 4) - 1;  // -1 to 2, two of them invalid
    const std::string table = input.blob();
    const auto path = fuzz::scratch_dir() / "pt.bin";
    fuzz::write_file(path, table);
    const auto addr = MainClass::get_addr_from_partition_by_name(name, path, slot);
    const auto length = MainClass::get_size_from_partition_by_name(name, path, slot);
    const std::size_t at = table.find(name);
    const bool found = !name.empty() && at != std::string::npos && slot >= 0 && slot <= 1;
    const auto fits = [&](std::size_t offset) {
        return found && at + offset + 4 * static_cast<std::size_t>(slot) + 4 <= table.size();
    };
    FUZZ_CHECK(addr.has_value() == fits(9));
    FUZZ_CHECK(length.has_value() == fits(17));
}

void overlap(fuzz::Input& input) {
    std::vector<std::string> files, addrs;
    std::vector<Placed> model;
    const std::size_t count = input.byte() % 5;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = input.u16() % 4096;
        const auto path = fuzz::scratch_dir() / ("f" + std::to_string(i) + ".bin");
        fuzz::write_file(path, std::string(size, 'x'));
        files.push_back(path.string());
        addrs.push_back(input.text());
    }
    bool ok = false;
    try {
        ok = chipsupport::check_pt_file(files, addrs);
    } catch (const KorvError&) {
        return;  // an address that is not a hex number
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string digits = addrs[i].rfind("0x", 0) == 0 || addrs[i].rfind("0X", 0) == 0
                                 ? addrs[i].substr(2)
                                 : addrs[i];
        unsigned __int128 value = 0;
        for (char c : digits) {
            value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                           ? c - '0'
                                                           : std::tolower(c) - 'a' + 10);
        }
        model.push_back({value, std::filesystem::file_size(files[i])});
    }
    FUZZ_CHECK(ok == no_overlap(model));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::clear_scratch_dir();
    fuzz::Input input(data, size);
    lookups(input);
    overlap(input);
    return 0;
}
