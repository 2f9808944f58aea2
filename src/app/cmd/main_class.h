// MainClass: one LoomLine invocation after the entry set up logging: default port, command
// line, run configuration from the arguments and an optional flash configuration file, and
// exactly one operation of the operation front.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/cmd_args.h"
#include "app/cmd/korv_eflash_loader.h"
#include "app/records/records_session.h"
#include "app/run_config.h"
#include "core/run_temp_dir.h"
#include "link/serial_port.h"

// The port with the smallest number when every name is "COM" and digits (COM3 before COM10),
// else the first name in text order; nullopt without ports.
std::optional<std::string> choose_default_port(std::vector<std::string> names);

class MainClass {
  public:
    // `ports` lists the serial ports of the default port choice (the system's USB serial ports
    // when absent). `env` holds the front's seams.
    explicit MainClass(std::optional<std::vector<SerialPortInfo>> ports = std::nullopt,
                       FrontEnv env = {});

    // The whole run; returns the exit status (0, 1 after a failed run, 2 after a usage error).
    int main(const std::vector<std::string>& words);

    // The device records of the run (open, the run's row, its serial number, its outcome).
    RecordsSession& records() { return _records; }

    // Builds the run configuration; nullopt when the run cannot go ahead. May set args.write.
    std::optional<RunConfig> get_value(CmdArgs& args);
    // Resolves one file entry into `config`; false after logging why.
    bool get_value_file(RunConfig& config, const std::string& name, const std::string& path,
                        const std::string& addr, const std::string& cpu_id);

    // "0x" and lower-case hex digits of the slot's flash address, or nullopt.
    static std::optional<std::string> get_addr_from_partition_by_name(
        const std::string& name, const std::filesystem::path& partition_file, int slot);
    static std::optional<std::int64_t> get_size_from_partition_by_name(
        const std::string& name, const std::filesystem::path& partition_file, int slot);

  private:
    int run(const std::vector<std::string>& words);
    // Runs the operation (see operation_of in main_class.cpp); its outcome gives the exit status.
    FrontResult dispatch(const CmdArgs& args, RunConfig& config,
                         const std::optional<std::string>& operation);
    // The run of the arguments, recorded: its row before it reaches the chip, its outcome after.
    int recorded_run(CmdArgs& args, RunConfig& config);
    bool chip_from_args(const CmdArgs& args, RunConfig& config);
    void speeds_from_args(const CmdArgs& args, RunConfig& config);
    // The guarded section: file entries from --firmware, the pair list or --config.
    bool gather_files(CmdArgs& args, RunConfig& config);
    bool files_from_command_line(CmdArgs& args, RunConfig& config);
    bool files_from_config(CmdArgs& args, RunConfig& config);
    void keys_and_flags(const CmdArgs& args, RunConfig& config);
    void range_from_args(const CmdArgs& args, RunFlash& flash);
    bool efuse_from_args(CmdArgs& args, RunConfig& config);

    std::optional<std::vector<SerialPortInfo>> _ports;
    RecordsSession _records;
    run_events::ObserverList _observers;  // the records, then the program's observer
    std::unique_ptr<KorvEflashLoader> _front;
    // The run's private folder for what it makes on its way (an efuse mask), once it needs one.
    std::optional<RunTempDir> _run_dir;
};
