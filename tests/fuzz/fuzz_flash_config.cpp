// The flash configuration file: the reader on any text, then the command-line run that takes it
// (--config) up to its run configuration: sections, path variables, wildcards and partition
// placement against a few files in a scratch folder, and the loader's file list made from it.
#include <sstream>

#include "app/cmd/cmd_parser.h"
#include "app/cmd/flash_config_file.h"
#include "app/cmd/front_request.h"
#include "app/cmd/main_class.h"
#include "core/korv_error.h"
#include "fuzz_support.h"
#include "loader/kr_eflash_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::Input input(data, size);
    const std::string table = input.blob();  // the partition table file pt.bin
    const Bytes rest = input.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    try {
        FlashConfigFile::parse(text);
    } catch (const KorvError&) {
        // a syntax error: the run below must report it too
    }

    fuzz::clear_scratch_dir();
    const auto& dir = fuzz::scratch_dir();
    fuzz::write_file(dir / "a.bin", std::string(16, 'a'));
    fuzz::write_file(dir / "empty.bin", "");
    fuzz::write_file(dir / "pt.bin", table);
    fuzz::write_file(dir / "flash.ini", text);
    std::ostringstream out, err;
    ParseOutcome parsed = parse_command_line(
        {"--chipname", "kr530", "--config", (dir / "flash.ini").string()}, out, err);
    FUZZ_CHECK(!parsed.exit_status);
    MainClass main_class{std::vector<SerialPortInfo>{}};
    auto config = main_class.get_value(parsed.args);
    if (!config) {
        return 0;
    }
    // The loader's list of the files: an empty image, a file reaching past the 32-bit flash
    // address space or one that is not a regular file never gets through to be written.
    BaseEflashLoader::FileList list;
    try {
        auto driver = make_eflash_loader("kr530", "a0", front::loader_request(*config), {});
        list = driver->get_flash_file_and_address();
    } catch (const KorvError&) {
        return 0;  // an erase or skip setting the loader refuses, or a file that vanished
    }
    for (std::size_t i = 0; list.ok && i < list.files.size(); ++i) {
        std::error_code ec;
        const auto length = std::filesystem::file_size(list.files[i], ec);
        const auto address = std::stoull(list.addresses[i], nullptr, 16);
        FUZZ_CHECK(ec || (length > 0 && address + length <= (1ull << 32) &&
                          std::filesystem::is_regular_file(list.files[i])));
    }
    return 0;
}
