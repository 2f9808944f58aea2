// The pre-program: a user-supplied program beside the flash configuration file, started with an
// argument vector before a multi-file write. Its arguments may name files by pattern.
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/cmd/korv_eflash_loader.h"
#include "app/cmd/wildcard.h"
#include "core/korv_log.h"
#include "core/process_runner.h"
#include "core/text_util.h"
#include "link/kr_serial_uart.h"

namespace fs = std::filesystem;

namespace {

std::string program_suffix() {
    const std::string system = host_system_name();
    if (system == "Windows") {
        return ".exe";
    }
    return system == "Darwin" ? "-macos" : "-ubuntu";
}

// The last directory entry that matches the pattern (with the pattern's own directory part).
std::string matching_entry(const std::string& prefix, const std::string& file, const fs::path& base,
                           const std::string& arg) {
    const fs::path own_dir = fs::path(file).parent_path();
    std::string resolved = arg;
    for (const auto& entry : fs::directory_iterator(base / own_dir)) {
        const std::string name = entry.path().filename().string();
        const std::string candidate = own_dir.empty() ? name : (own_dir / name).string();
        if (wildcard_match(file, candidate)) {
            resolved = prefix + entry.path().string();
        }
    }
    return resolved;
}

// An argument "name=file" or "file": the file part becomes a full path below the configuration
// file's directory when it exists there, or the last entry matching it as a "*" pattern.
std::string resolve_argument(const std::string& arg, const fs::path& base) {
    const auto eq = arg.find('=');
    const std::string prefix = eq == std::string::npos ? "" : arg.substr(0, eq + 1);
    const std::string file =
        arg.substr(arg.rfind('=') == std::string::npos ? 0 : arg.rfind('=') + 1);
    std::error_code ec;
    try {
        if (file.find('*') != std::string::npos) {
            return matching_entry(prefix, file, base, arg);
        }
        if (fs::exists(base / file, ec)) {
            return prefix + (base / file).lexically_normal().string();
        }
    } catch (const std::exception&) {
        // An argument that cannot be resolved is passed on as written.
    }
    return arg;
}

// The program has ended, so its output is complete: a last line without its line feed is logged
// now, before the lines that follow, instead of when the next line end arrives.
void log_output(const std::string& text) {
    std::string clean = drop_invalid_utf8(text);
    if (!clean.empty() && clean.back() != '\n') {
        clean += '\n';
    }
    std::cout << clean << std::flush;
}

std::string quoted_list(const std::vector<std::string>& args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        text += (i ? ", '" : "'") + args[i] + "'";
    }
    return text + "]";
}

}  // namespace

bool KorvEflashLoader::pre_process(const RunConfig& config) {
    const RunParam& param = config.param;
    if (!config.input_path.config || param.pre_program.empty()) {
        return true;
    }
    const fs::path base = fs::absolute(*config.input_path.config).parent_path();
    const std::string program = (base / (param.pre_program + program_suffix())).string();
    const std::string chip = param.chip_name + (param.cpu_id.empty() ? "" : "_" + param.cpu_id);
    std::vector<std::string> args;
    std::istringstream words(param.pre_program_args);
    for (std::string word; words >> word;) {
        args.push_back(resolve_argument(korv_utils::replace_all(word, "$(CHIPNAME)", chip), base));
    }
    korv_utils::printf("Start pre programming");
    korv_utils::printf("The exe file is ", program);
    korv_utils::printf("The args are ", quoted_list(args));
    try {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessOutput output = run_process(program, argv);
        log_output(output.out);
        if (output.exit_code == 0) {
            korv_utils::printf("Pre programming completed successfully");
            return true;
        }
        log_output(output.err);
        return false;
    } catch (const std::exception& e) {
        korv_utils::printf(e.what());
        return false;
    }
}
