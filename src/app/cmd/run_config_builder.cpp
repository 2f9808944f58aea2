// get_value: the run configuration of a command-line run, built from the parsed arguments and
// an optional flash configuration file.
#include <fmt/format.h>

#include <filesystem>

#include "app/cmd/cmd_parser.h"
#include "app/cmd/flash_config_file.h"
#include "app/cmd/main_class.h"
#include "core/config.h"
#include "core/korv_bytes.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/text_util.h"
#include "link/interface_kind.h"

namespace fs = std::filesystem;

namespace {

// Replaces only the first "build" found, even inside a longer word: with "out",
// "build/rebuild.bin" becomes "out/rebuild.bin". Without a replacement the path stays as it is.
std::string first_build_replaced(std::string dir, const std::optional<std::string>& by) {
    if (by) {
        if (const auto at = dir.find("build"); at != std::string::npos) {
            dir.replace(at, 5, *by);
        }
    }
    return dir;
}

}  // namespace

// Detection asks the front over config.param.comport_uart, so get_value must store the port before
// this call. A detected chip gets the same lower-case text as name and type, while a named chip
// takes both from the lookup, where they may differ.
bool MainClass::chip_from_args(const CmdArgs& args, RunConfig& config) {
    if (!args.chipname || korv_utils::to_lower(*args.chipname) == "auto") {
        korv_utils::printf("Automatically detect the chip type");
        auto type = _front->get_chip_type(args.interface, config.param.comport_uart.value_or(""));
        if (!type) {
            return false;
        }
        config.param.chip_name = config.param.chip_type = korv_utils::to_lower(*type);
        config.param.chip_detect = "auto";
        return true;
    }
    auto ids = config::chip_from_cmd_name(*args.chipname);
    if (!ids) {
        korv_utils::printf("Error: The chip name ", *args.chipname, " is incorrect");
        return false;
    }
    config.param.chip_name = ids->chip_name;
    config.param.chip_type = ids->chip_type;
    config.param.chip_detect = "manual";
    return true;
}

// Off UART, a baud rate of 2000000 counts as not chosen and the J-Link speed stays "1000"; 4000
// would give "4000". On UART the rate is taken as it is, and the J-Link speed keeps its default.
void MainClass::speeds_from_args(const CmdArgs& args, RunConfig& config) {
    config.param.speed_uart = "2000000";
    config.param.speed_jlink = "1000";
    if (is_interface(args.interface, InterfaceKind::Uart)) {
        config.param.speed_uart = std::to_string(args.baudrate);
    } else if (args.baudrate != 2000000) {
        config.param.speed_jlink = std::to_string(args.baudrate);
    }
}

// The two sources add up: a firmware path and a pair list in one run both become entries. Setting
// args.write here also reaches get_value, which tests it after the gathering.
bool MainClass::files_from_command_line(CmdArgs& args, RunConfig& config) {
    if (!args.firmware.empty()) {
        args.write = true;
        if (!get_value_file(config, "firmware", args.firmware, "0x0", args.cpu_id)) {
            return false;
        }
    }
    if (args.operation == "write_flash_files") {
        args.write = true;
        for (const auto& [addr, file] : parse_flash_pairs(args.files)) {
            // The address is part of the name, so one file written to two places gets two entry
            // names: "app.bin0x0" and "app.bin0x10000".
            const std::string name = fs::path(file).filename().string() + addr;
            if (!get_value_file(config, name, file, addr, args.cpu_id)) {
                return false;
            }
        }
    }
    return true;
}

bool MainClass::files_from_config(CmdArgs& args, RunConfig& config) {
    args.write = true;
    // Stored as given, not made absolute; pre_process later looks for its program in the directory
    // of this path.
    config.input_path.config = args.config;
    if (!fs::exists(fs::absolute(args.config))) {
        korv_utils::printf("Error: Config file is not found");
        return false;
    }
    if (fs::is_directory(fs::absolute(args.config))) {
        korv_utils::printf("Error: Config file ", fs::absolute(args.config).string(),
                           " is a directory, not a file");
        return false;
    }
    const auto file = FlashConfigFile::read(args.config);
    // Taken ahead of the loop, so its settings are in place before the first file entry wherever
    // the section stands in the file.
    if (const auto* cfg = file.find("cfg")) {
        take_cfg_section(*cfg, config.param);
    }
    for (const auto& section : file.sections()) {
        if (section.name == "cfg") {
            continue;
        }
        auto dir = section.get("filedir");
        auto address = section.get("address");
        if (!dir || !address) {
            // Caught in gather_files, which logs it; entries of earlier sections stay in the
            // configuration.
            throw KorvError("No option '" + std::string(dir ? "address" : "filedir") +
                            "' in section: '" + section.name + "'");
        }
        const std::string path = first_build_replaced(*dir, args.config_filedir);
        if (!get_value_file(config, section.name, path, *address, args.cpu_id)) {
            return false;
        }
    }
    return true;
}

bool MainClass::gather_files(CmdArgs& args, RunConfig& config) {
    // Whatever the section gathers before a failure stays in the record.
    set_cfg_defaults(config.param);
    bool ok = true;
    try {
        // A configuration file wins: the firmware path and the pair list are not read when
        // args.config is set. A false return ends the run, whereas an exception is logged and
        // leaves ok true, so get_value goes on with what was gathered.
        ok = args.config.empty() ? files_from_command_line(args, config)
                                 : files_from_config(args, config);
    } catch (const std::exception& e) {
        korv_utils::printf("ConfigParser Error: ", e.what());
    }
    // Set after the gathering, so the argument replaces any value put there before, even when an
    // exception cut the gathering short.
    config.param.cpu_id = args.cpu_id;
    return ok;
}

// Companion values count only with their main one: the IV with the AES key, the public key file
// with the private key file, the public key text with the private key text. Either form of private
// key turns signing on.
void MainClass::keys_and_flags(const CmdArgs& args, RunConfig& config) {
    const bool sign_text = args.sk_str.has_value();
    config.check_box.encrypt = !args.key.empty();
    config.param.aes_key = args.key;
    config.param.aes_iv = args.key.empty() ? "" : args.iv;
    config.check_box.sign = !args.sk.empty() || sign_text;
    config.input_path.publickey = args.sk.empty() ? "" : args.pk.value_or("");
    config.input_path.privatekey = args.sk;
    config.param.privatekey = args.sk_str.value_or("");
    config.param.publickey = sign_text ? args.pk_str.value_or("") : "";
    config.param.build = args.build;
    config.param.switches = args.switches;
    config.reset = args.reset;
    RunFlash flash;
    flash.whole_chip = args.whole_chip;
    flash.flash_otp = args.flash_otp;
    flash.lock = args.lock;
    // May throw for a zero length. This runs outside the try block of gather_files, so the
    // exception leaves get_value as well.
    range_from_args(args, flash);
    flash.mode = args.otpindex ? "index" : "address";
    if (args.otpindex) {
        flash.otpindex1 = flash.otpindex2 = std::to_string(*args.otpindex);
    }
    // From here on config.flash holds a value, which get_value relies on when it reads the start
    // address.
    config.flash = flash;
    config.file = args.file;
}

// An explicit end wins over a length, which then stays "0x0". With neither, the end address stays
// empty.
void MainClass::range_from_args(const CmdArgs& args, RunFlash& flash) {
    flash.length = "0x0";
    flash.start_addr = "0x0";
    flash.end_addr = "";
    if (args.start) {
        flash.start_addr = *args.start;
    } else {
        korv_utils::printf("The default start addr is ", "0x0");
    }
    if (args.end) {
        flash.end_addr = *args.end;
    } else if (args.len) {
        flash.length = *args.len;
        const auto start = korv_utils::hexstr_to_int(flash.start_addr);
        const auto length = korv_utils::hexstr_to_int(flash.length);
        // Refusing a zero length mends a fault: its end would lie below the start, and from
        // start 0 it would wrap to the top of the address space and cover everything.
        if (length == 0) {
            throw KorvError("The length must not be 0x0");
        }
        // The end is inclusive: start 0x1000 with length 0x200 gives 0x11ff.
        flash.end_addr = fmt::format("0x{:x}", start + length - 1);
    }
}

std::optional<RunConfig> MainClass::get_value(CmdArgs& args) {
    RunConfig config;
    config.param.interface_type = args.interface;
    config.param.comport_uart = args.port;
    if (!chip_from_args(args, config)) {
        return std::nullopt;
    }
    speeds_from_args(args, config);
    if (!gather_files(args, config)) {
        return std::nullopt;
    }
    keys_and_flags(args, config);
    // Must follow keys_and_flags, which fills config.flash; without a start argument the file goes
    // to "0x0". A run with args.firmware is left out, because files_from_command_line enters that
    // path itself.
    if ((args.flash || args.flash_otp) && args.write && args.firmware.empty()) {
        if (!args.file) {
            korv_utils::printf("File input is not found");
            return std::nullopt;
        }
        if (!get_value_file(config, "firmware", *args.file, config.flash->start_addr,
                            args.cpu_id)) {
            return std::nullopt;
        }
    }
    if (!efuse_from_args(args, config)) {
        return std::nullopt;
    }
    return config;
}
