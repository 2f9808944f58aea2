// The keys file and the efuse input of a command-line run: any keys file content gives a value
// or a KorvError; an efuse data file of any name and content that fits the efuse gets a mask
// file of its own beside it (never itself), marking its non-zero bytes, and a larger one is
// refused without one; protected efuse files and encrypted efuse text
// of any bytes are refused cleanly.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/cmd/cmd_parser.h"
#include "app/cmd/main_class.h"
#include "core/korv_error.h"
#include "core/korv_keys.h"
#include "fuzz_support.h"
#include "loader/efuse_image.h"
#include "loader/efuse_ops.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void keys(fuzz::Input& input) {
    const auto path = fuzz::scratch_dir() / "keys.toml";
    setenv("LOOM_KEYS_FILE", path.c_str(), 1);
    const std::string name = input.text();
    const std::string hex = input.text();  // encrypted efuse data
    fuzz::write_file(path, input.text());
    ::chmod(path.c_str(), 0600);
    for (const std::string& key : {name, std::string("efuse_key"), std::string("efuse_iv")}) {
        try {
            korv_keys::get(key);
            korv_keys::get_path(key);
            korv_keys::require_bytes(key, 16);
        } catch (const KorvError&) {
        }
    }
    try {
        efuse::decrypt_efuse_data(hex);
    } catch (const KorvError&) {
    }
}

void efuse_file(fuzz::Input& input) {
    std::string name = input.text();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        name.size() > 200) {
        name = "efuse.bin";
    }
    const auto path = fuzz::scratch_dir() / name;
    const std::string data = input.text();
    fuzz::write_file(path, data);
    std::ostringstream out, err;
    ParseOutcome parsed =
        parse_command_line({"--chipname", "kr530", "--efusefile", path.string()}, out, err);
    FUZZ_CHECK(!parsed.exit_status);
    MainClass main_class{std::vector<SerialPortInfo>{}};
    std::optional<RunConfig> config;
    try {
        config = main_class.get_value(parsed.args);
    } catch (const KorvError&) {
        return;  // a mask file that cannot be written
    }
    const std::filesystem::path beside = efuse::efuse_mask_path(path.string());
    // An empty file, or one carrying more than the efuse holds, is refused before anything is
    // made from it.
    const std::size_t header = data.size() > efuse::kProtectedHeader ? efuse::kProtectedHeader : 0;
    FUZZ_CHECK(config.has_value() == (!data.empty() && data.size() - header <= efuse::kEfuseSize));
    // The mask a run makes lives in its private folder: nothing is ever written beside the file.
    FUZZ_CHECK(beside != path && !std::filesystem::exists(beside));
    if (!config) {
        return;
    }
    FUZZ_CHECK(read_all(path) == data);
    const std::filesystem::path mask = config->input_path.efuse_mask;
    FUZZ_CHECK(!mask.empty() && mask.parent_path() != path.parent_path());
    const Bytes expected = efuse::efuse_create_mask_data(Bytes(data.begin(), data.end()));
    FUZZ_CHECK(read_all(mask) == std::string(expected.begin(), expected.end()));
}

void protected_file(fuzz::Input& input) {
    const Bytes key = input.bytes(16), iv = input.bytes(16);
    const Bytes body = input.rest();
    Bytes file(efuse::kProtectedHeader + 1, 0);
    file.insert(file.end(), body.begin(), body.end());
    const auto image = efuse::decrypt_protected_file(file, key, iv);
    FUZZ_CHECK(!image.ok || image.image.size() <= file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::clear_scratch_dir();
    fuzz::Input input(data, size);
    keys(input);
    efuse_file(input);
    protected_file(input);
    return 0;
}
