// The efuse part of the command-line run configuration: the efuse data file with its mask file
// (made from the data in the run's private folder when the file has none), or encrypted efuse
// data with its address.
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/cmd/main_class.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"
#include "loader/efuse_image.h"

namespace fs = std::filesystem;

namespace {

// The mask of an efuse file, 0xFF where the efuse byte is set and 0x00 where it is zero, written
// whole into `dir` under the name of the mask file it stands in for.
fs::path create_mask(const fs::path& efuse_file, const fs::path& mask_file, const fs::path& dir) {
    std::ifstream in(efuse_file, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
        throw KorvError("cannot read " + efuse_file.string());
    }
    for (char& c : data) {
        c = c != 0 ? static_cast<char>(0xFF) : 0;
    }
    const fs::path mask = dir / mask_file.filename();
    korv_utils::write_file_atomic(mask, data);
    return mask;
}

}  // namespace

bool MainClass::efuse_from_args(CmdArgs& args, RunConfig& config) {
    config.check_box.efuse = false;
    config.input_path.efuse = "";
    config.input_path.efuse_mask = "";
    config.param.efuse_encrypted = "";
    config.param.start = "";
    if (!args.efusefile.empty()) {
        args.write = true;
        const fs::path efuse = fs::absolute(args.efusefile).lexically_normal();
        std::error_code ec;
        if (!fs::exists(efuse, ec)) {
            korv_utils::printf("Efuse file ", efuse.string(), " is non existent");
            return false;
        }
        const fs::path mask = efuse::efuse_mask_path(efuse.string());
        if (!efuse::efuse_files_fit(efuse.string(), mask.string())) {
            return false;
        }
        config.check_box.efuse = true;
        config.input_path.efuse = efuse.string();
        if (!fs::exists(mask, ec)) {
            // Made in the run's private folder, not beside the efuse file: that folder may be
            // shared, and a name there can be taken by a link before the run writes it.
            korv_utils::printf("Create efuse mask data");
            if (!_run_dir) {
                _run_dir.emplace(fs::temp_directory_path(), "loom-efuse-");
            }
            config.input_path.efuse_mask = create_mask(efuse, mask, _run_dir->path()).string();
        }
    } else if (args.efuse_encrypted && args.addr) {
        config.check_box.efuse = true;
        config.param.efuse_encrypted = *args.efuse_encrypted;
        config.param.start = *args.addr;
    }
    return true;
}
