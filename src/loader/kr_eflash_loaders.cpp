// The chip classes' constructors, their behaviour hooks, and the factory.
#include "loader/kr_eflash_loaders.h"

#include <filesystem>

#include "chipsupport/bootheader.h"
#include "chipsupport/chip_facts.h"
#include "core/korv_utils.h"
#include "core/kv_config_parser.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// The little-endian word at byte `at` of boot information given as hex text.
std::uint32_t bootinfo_word(const std::string& info, std::size_t at) {
    // Two hex digits hold one byte, so byte n starts at character 2n. Going from the highest byte
    // down leaves the lowest in the low bits: "78563412" read at 0 gives 0x12345678. A byte past
    // the end of the text, or one that does not parse, counts as 0, so short boot information
    // yields zero bits and no error.
    std::uint32_t w = 0;
    for (int b = 3; b >= 0; --b) {
        std::size_t pos = (at + static_cast<std::size_t>(b)) * 2;
        std::uint32_t byte =
            pos + 2 <= info.size()
                ? static_cast<std::uint32_t>(loader::parse_hex(info.substr(pos, 2)).value_or(0))
                : 0;
        w = (w << 8) | byte;
    }
    return w;
}

// Chips with a clock area in their boot header take the block built from the boot header file.
void write_clock_para(const std::string& chip_type, const std::string& bh_cfg,
                      const std::string& out) {
    loader::write_file(out, chipsupport::create_clock_para(chip_type, bh_cfg));
}

}  // namespace

// t is passed without std::move because the same argument list also reads it for chip_facts(t).
// The order in which arguments are evaluated is not fixed, so a move could leave the lookup with
// an emptied string. The other constructors here keep to the same rule.
KR310EflashLoader::KR310EflashLoader(std::string t, std::string v, LoaderRequest r,
                                     ProgressCallback cb, LoaderEnv env)
    : BaseEflashLoader(t, std::move(v), std::move(r), std::move(cb), chipsupport::chip_facts(t),
                       std::move(env)) {}

KR420EflashLoader::KR420EflashLoader(std::string t, std::string v, LoaderRequest r,
                                     ProgressCallback cb, LoaderEnv env)
    : BaseEflashLoader(t, std::move(v), std::move(r), std::move(cb), chipsupport::chip_facts(t),
                       std::move(env)) {}

KR420EEflashLoader::KR420EEflashLoader(std::string t, std::string v, LoaderRequest r,
                                       ProgressCallback cb, LoaderEnv env)
    : BaseEflashLoader(t, std::move(v), std::move(r), std::move(cb), chipsupport::chip_facts(t),
                       std::move(env)) {}

// Reached through update_clock_para when the configured clock parameter file does not exist yet;
// out is that file, just created empty.
void KR420EEflashLoader::get_new_bh_data(const std::string& bh_cfg, const std::string& out) {
    write_clock_para(chip_type(), bh_cfg, out);
}

// Packs three bit fields of the word at byte 12 into one pin number: 0 when flash_cfg is 0, 1 to 4
// without reversal, 5 to 8 with it. For w = 0x24800000, flash_cfg is 1, sf_reverse 1 and
// sf_swap_cfg 2, which gives 2 + 5 = 7.
int KR420EEflashLoader::get_flash_pin_from_bootinfo(const std::string&, const std::string& info) {
    std::uint32_t w = bootinfo_word(info, 12);
    int flash_cfg = static_cast<int>((w >> 26) & 0x7);
    int sf_reverse = static_cast<int>((w >> 29) & 0x1);
    int sf_swap_cfg = static_cast<int>((w >> 22) & 0x3);
    if (flash_cfg == 0) {
        return 0;
    }
    return sf_reverse == 0 ? sf_swap_cfg + 1 : sf_swap_cfg + 5;
}

KR530EflashLoader::KR530EflashLoader(std::string t, std::string v, LoaderRequest r,
                                     ProgressCallback cb, LoaderEnv env)
    : BaseEflashLoader(t, std::move(v), std::move(r), std::move(cb), chipsupport::chip_facts(t),
                       std::move(env)) {}

void KR530EflashLoader::get_new_bh_data(const std::string& bh_cfg, const std::string& out) {
    write_clock_para(chip_type(), bh_cfg, out);
}

// The place of the field differs between the chip types of this class, so word and shift come from
// the facts of the type passed in. The mask keeps six bits, a result of 0 to 63.
int KR530EflashLoader::get_flash_pin_from_bootinfo(const std::string& type,
                                                   const std::string& info) {
    const chipsupport::FlashPinPlace at = chipsupport::chip_facts(type).flash_pin;
    return static_cast<int>((bootinfo_word(info, at.word_at) >> at.shift) & 0x3F);
}

// Step 3 calls this hook in ISP mode when the CPU is to be reset; here it forwards to the shared
// clear_boot_status.
bool KR530EflashLoader::set_clear_boot_status(bool handshake) {
    return clear_boot_status(handshake);
}

void KR530EflashLoader::set_command_timeout() {
    const chipsupport::ChipSupportModule& facts = traits();
    // Whether there is a frame to send depends on the chip's revision as well as its facts;
    // without one the chip keeps its time-out and nothing goes over the link.
    if (auto frame = chipsupport::command_timeout_frame(facts, chip().revision(),
                                                        facts.command_timeout.loader_ms)) {
        session().link().if_write(*frame);
        // Reads the answer to the frame just written, so that it is not left for the next command
        // to find.
        session().link().deal_ack();
    }
}

// Cuts a file that runs over the end of flash 1 into two files. With flash_size 0x400000, address
// 0x3F0000 and a 0x20000 byte file, cut is 0x10000: that many bytes go to part 1 and the other
// 0x10000 to part 2.
KR530EflashLoader::FlashSplit KR530EflashLoader::get_flash1_and_flash2(const std::string& file,
                                                                       std::int64_t address) {
    fs::path path = loader::resolve_existing(file);
    std::int64_t size = static_cast<std::int64_t>(fs::file_size(path));
    const std::int64_t flash_size = flash().flash_size();
    // An empty split means the file is not to be cut: the size of flash 1 is unknown, the file
    // fits, it starts at or beyond the end, flash 2 is already selected, or flash 2 is off. Past
    // this test cut lies strictly between 0 and size, so neither part is empty and the iterator
    // arithmetic below stays in range.
    if (flash_size == 0 || address + size <= flash_size || address >= flash_size ||
        flash().flash2_selected() || !flash2_enabled()) {
        return {};
    }
    ku::printf(file, " size exceeds flash1");
    Bytes data = loader::read_file(path);
    std::int64_t cut = flash_size - address;
    fs::path dir = ku::app_path();
    std::string stem = path.stem().string(), ext = path.extension().string();
    FlashSplit split{(dir / (stem + "_flash1" + ext)).string(), cut,
                     (dir / (stem + "_flash2" + ext)).string(), size - cut};
    loader::write_file(split.part1, Bytes(data.begin(), data.begin() + cut));
    loader::write_file(split.part2, Bytes(data.begin() + cut, data.end()));
    return split;
}

// Identifies flash 2 behind the bank switch and records its size, then returns to flash 1. The
// commands between the two bank switches act on flash 2, so their order matters.
RunResult KR530EflashLoader::run_flash_extra() {
    // A missing key keeps the current setting; a key with a value other than "true" turns flash 2
    // off.
    if (auto v = cfg_value("FLASH2_CFG", "flash2_en")) {
        enable_flash2(*v == "true");
    }
    if (!flash2_enabled()) {
        return RunResult::next();
    }
    ku::printf("Set flash2 para");
    FlashIdentity& flash2 = flash2_identity();
    std::uint32_t word = flash_set_from_cfg("FLASH2_CFG", "flash2_", false);
    flash2.flash_set = word;
    // Only when the run talks to the boot ROM directly (load function 2) is the word sent here;
    // otherwise it is just kept in flash2.
    if (load_function() == 2) {
        ku::printf(loader::format("Set flash2 cfg: %X", word));
        if (!flash().flash_set_para_main_process(word, {})) {
            return RunResult::fail();
        }
        session().handshake_done();
    }
    if (!flash().flash_switch_bank_process(1)) {
        return RunResult::fail();
    }
    session().handshake_done();
    if (!flash().read_jedec_id(flash2.read_id, flash2.valid_flag)) {
        return RunResult::fail();
    }
    if (auto para = cfg_value("FLASH2_CFG", "flash2_para"); para && !para->empty()) {
        // The block is chosen by the JEDEC ID read above, so this cannot come before the ID read.
        // An empty block leaves the parameter file as it is.
        Bytes block = flash().flash_para_update(*para, flash2.read_id);
        if (!block.empty()) {
            block[0] = 0x11;  // flash 2 always runs in quad I/O
            loader::write_file(ku::resolve_app_path(*para), block);
        }
    }
    // An ID without a matching flash configuration ends the run before a size is derived from it.
    if (!flash().get_flash_conf(flash2.read_id).first) {
        loader::print_error_code(ToolCode::FlashMatchTypeFail);
        return RunResult::fail();
    }
    std::int64_t size = flash().flash_get_size(flash2.read_id);
    if (size < 0) {
        return RunResult::fail();
    }
    flash().set_flash2_size(size);
    ku::printf(loader::format("Get flash2 size: 0x%08llX", static_cast<unsigned long long>(size)));
    // Back to bank 0, so that the steps that follow address flash 1 again.
    if (!flash().flash_switch_bank_process(0)) {
        return RunResult::fail();
    }
    session().handshake_done();
    return RunResult::next();
}

OtherEflashLoader::OtherEflashLoader(std::string t, std::string v, LoaderRequest r,
                                     ProgressCallback cb, LoaderEnv env)
    : BaseEflashLoader(t, std::move(v), std::move(r), std::move(cb), chipsupport::chip_facts(t),
                       std::move(env)) {}

std::unique_ptr<BaseEflashLoader> make_eflash_loader(const std::string& chip_type,
                                                     const std::string& chip_ver,
                                                     LoaderRequest request,
                                                     ProgressCallback callback, LoaderEnv env) {
    // Kinds without a case of their own leave the switch and get OtherEflashLoader, so the caller
    // receives an object for those too, not a null pointer.
    switch (chipsupport::chip_facts(chip_type).driver_class) {
        case chipsupport::DriverClass::kr310:
            return std::make_unique<KR310EflashLoader>(chip_type, chip_ver, std::move(request),
                                                       std::move(callback), std::move(env));
        case chipsupport::DriverClass::kr420:
            return std::make_unique<KR420EflashLoader>(chip_type, chip_ver, std::move(request),
                                                       std::move(callback), std::move(env));
        case chipsupport::DriverClass::kr420e:
            return std::make_unique<KR420EEflashLoader>(chip_type, chip_ver, std::move(request),
                                                        std::move(callback), std::move(env));
        case chipsupport::DriverClass::kr530:
            return std::make_unique<KR530EflashLoader>(chip_type, chip_ver, std::move(request),
                                                       std::move(callback), std::move(env));
        case chipsupport::DriverClass::other:
            break;
    }
    return std::make_unique<OtherEflashLoader>(chip_type, chip_ver, std::move(request),
                                               std::move(callback), std::move(env));
}
