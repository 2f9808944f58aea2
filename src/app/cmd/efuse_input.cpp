// The efuse part of the command-line run configuration: the efuse data file with its mask file
// (created from the data when missing), or encrypted efuse data with its address.
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/cmd/main_class.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "loader/efuse_image.h"

namespace fs = std::filesystem;

namespace {

// 0xFF where the efuse byte is set, 0x00 where it is zero; written whole or not at all.
void create_mask(const fs::path& efuse_file, const fs::path& mask_file) {
    std::ifstream in(efuse_file, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
        throw KorvError("cannot read " + efuse_file.string());
    }
    for (char& c : data) {
        c = c != 0 ? static_cast<char>(0xFF) : 0;
    }
    const fs::path temp = mask_file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) {
            throw KorvError("cannot write " + mask_file.string());
        }
    }
    fs::rename(temp, mask_file);
}

}  // namespace

bool MainClass::efuse_from_args(CmdArgs& args, RunConfig& config) {
    config.check_box.efuse = false;
    config.input_path.efuse = "";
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
            korv_utils::printf("Create efuse mask data");
            create_mask(efuse, mask);
        }
    } else if (args.efuse_encrypted && args.addr) {
        config.check_box.efuse = true;
        config.param.efuse_encrypted = *args.efuse_encrypted;
        config.param.start = *args.addr;
    }
    return true;
}
