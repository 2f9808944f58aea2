// MainClass: the command-line run from the parsed arguments to one operation of the front.
#include "app/cmd/main_class.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "app/cmd/cmd_parser.h"
#include "app/cmd/front_checks.h"
#include "core/korv_log.h"
#include "core/output_path.h"
#include "core/text_util.h"
#include "link/interface_kind.h"
#include "link/port_discovery.h"

std::optional<std::string> choose_default_port(std::vector<std::string> names) {
    if (names.empty()) {
        return std::nullopt;
    }
    std::optional<std::pair<unsigned long long, std::string>> lowest;
    for (const auto& name : names) {
        // "COM" and the digits that follow it
        unsigned long long number = 0;
        const char* digits = name.data() + std::min<std::size_t>(3, name.size());
        if (name.rfind("COM", 0) != 0 ||
            std::from_chars(digits, name.data() + name.size(), number).ec != std::errc()) {
            return *std::min_element(names.begin(), names.end());
        }
        if (!lowest || number < lowest->first) {
            lowest = {number, name};
        }
    }
    return lowest->second;
}

namespace {

// Whether the command line asks for a write, by --write or by naming what to write.
bool requests_write(const CmdArgs& a) {
    return a.write || !a.firmware.empty() || !a.config.empty() || a.operation ||
           !a.efusefile.empty();
}

// Whether the command line names something to do; settings alone are no run.
bool asks_for_operation(const CmdArgs& a) {
    return a.ram || requests_write(a) || a.lock || a.read || a.erase;
}

// Whether the run is a read that stores what it reads in a file: nothing that the dispatch
// takes before a read (--ram, a compare, a write, --lock) is asked for.
bool stores_a_read(const CmdArgs& a) {
    const bool taken_before = a.ram || a.switches.verify_only || requests_write(a) || a.lock;
    return !taken_before && a.read && (a.efuse || a.flash || a.flash_otp);
}

// The sentence when the file of a read cannot be written, found before anything (chip
// detection included) reaches the chip.
std::optional<std::string> read_file_problem(const CmdArgs& a) {
    if (!stores_a_read(a)) {
        return std::nullopt;
    }
    return korv_utils::output_file_problem(front::read_file_name(a.file), "The read file");
}

// A verify-only run compares the files a write would program, so it needs a write to compare.
bool names_files_to_compare(const CmdArgs& a) {
    return a.write || !a.firmware.empty() || !a.config.empty() || a.operation;
}

// A run over the serial interface that talks to the chip; building the pack alone does not.
bool needs_serial_port(const CmdArgs& args) {
    return is_interface(args.interface, InterfaceKind::Uart) && !args.build;
}

// The one operation the arguments ask for, first match wins (--ram, a compare of a write's files,
// a write request, --lock, a read of the efuses, a read or an erase of a memory), by the name the
// records give it; nullopt when they name nothing that reaches the chip.
std::optional<std::string> operation_of(const CmdArgs& a) {
    const bool memory = a.flash || a.flash_otp;
    if (a.ram) {
        return "ram";
    }
    if (a.switches.verify_only) {
        return "verify";
    }
    if (a.write) {
        return "write";
    }
    if (a.lock) {
        return "lock";
    }
    if (a.read && a.efuse) {
        return "efuse_read";
    }
    if (a.read && memory) {
        return "read";
    }
    if (a.erase && memory) {
        return "erase";
    }
    return std::nullopt;
}

}  // namespace

MainClass::MainClass(std::optional<std::vector<SerialPortInfo>> ports, FrontEnv env)
    : _ports(std::move(ports)) {
    // The records follow every run of the program, beside whoever else the program named.
    _observers.add(&_records);
    if (env.observer) {
        _observers.add(env.observer);
    }
    env.observer = &_observers;
    _front = std::make_unique<KorvEflashLoader>(env);
}

int MainClass::main(const std::vector<std::string>& words) {
    try {
        return run(words);
    } catch (const std::exception& e) {
        std::cerr << "LoomLine: unexpected failure: " << e.what() << std::endl;
        return 1;
    }
}

int MainClass::run(const std::vector<std::string>& words) {
    std::vector<std::string> names;
    for (const auto& port : _ports ? *_ports : get_serial_ports()) {
        names.push_back(port.name);
    }
    const auto default_port = choose_default_port(names);
    ParseOutcome parsed = parse_command_line(words, std::cout, std::cerr);
    if (parsed.exit_status) {
        return *parsed.exit_status;
    }
    CmdArgs& args = parsed.args;
    if (!args.port && is_interface(args.interface, InterfaceKind::JLink)) {
        // A J-Link run defaults to the first probe the J-Link library lists, by serial number.
        if (const auto probes = jlink_enumerate(); !probes.empty()) {
            args.port = std::to_string(probes.front());
        }
    }
    if (!args.port && default_port) {
        args.port = default_port;
    }
    if (args.port) {
        korv_utils::printf("The serial port is ", *args.port);
        _observers.on_event(run_events::FactLearned{run_events::Fact::port, *args.port});
    } else {
        korv_utils::printf("The serial port is not found");
        if (needs_serial_port(args)) {
            // Without a port every attempt to reach the chip would only time out.
            korv_utils::printf(
                "Error: no serial port found; give --port (LoomLine -h lists every "
                "option)");
            return 1;
        }
    }
    if (!asks_for_operation(args)) {
        korv_utils::printf(
            "Error: No operation is given: name one of --write, --read, --erase, --lock, --ram, "
            "--firmware, --config, --efusefile or write_flash_files");
        return 2;
    }
    if (args.switches.verify_only && !names_files_to_compare(args)) {
        korv_utils::printf(
            "Error: --verify-only compares the flash with the files of a write: give --firmware, "
            "--config, write_flash_files or --write --flash --file");
        return 2;
    }
    if (args.switches.verify_only && args.records.serial_at) {
        korv_utils::printf("Error: --verify-only writes nothing, so it cannot write --serial-at");
        return 2;
    }
    if (const auto problem = read_file_problem(args)) {
        korv_utils::printf("Error: ", *problem);
        return 2;
    }
    // Building the configuration may already detect the chip: a run that cannot be recorded
    // must not get that far.
    if (!args.build && !_records.open(args.records)) {
        return 1;
    }
    korv_utils::printf(std::string(50, '='));
    auto config = get_value(args);
    if (!config) {
        korv_utils::printf("Fail to parse para, check your input");
        return 1;
    }
    return recorded_run(args, *config);
}

int MainClass::recorded_run(CmdArgs& args, RunConfig& config) {
    const auto operation = operation_of(args);
    // Building the production pack alone does not reach a device.
    const bool recorded_run = operation && !args.build;
    if (recorded_run && !_records.start(config, *operation)) {
        return 1;
    }
    const FrontResult result = dispatch(args, config, operation);
    const bool recorded = !recorded_run || _records.finish(result.ok, result.text);
    return result.ok && recorded ? 0 : 1;
}

FrontResult MainClass::dispatch(const CmdArgs& args, RunConfig& config,
                                const std::optional<std::string>& operation) {
    if (!operation) {
        if (args.read) {
            korv_utils::printf("Please indicate reading flash or flash_opt or efuse");
        }
        return {true, ""};  // also an erase without a memory to erase
    }
    if (*operation == "ram") {
        return _front->ram_download_thread(config);
    }
    if (*operation == "write" || *operation == "verify" || *operation == "lock") {
        // A compare runs the write's operation with verify_only set in the configuration.
        return _front->flash_write_thread(*operation == "lock" ? "lock" : "multiple", config, {},
                                          true);
    }
    if (*operation == "efuse_read") {
        return _front->efuse_read_thread(config);
    }
    if (*operation == "read") {
        return _front->flash_read_thread(config);
    }
    return _front->flash_erase_thread(config);
}
