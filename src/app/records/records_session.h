// RecordsSession: the device records of one LoomLine run, from the options to the completed
// row. The records are opened and the run's row inserted before the run reaches the chip, so
// that a run that cannot be recorded never programs a device.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/records/records_options.h"
#include "app/records/run_record.h"
#include "app/records/serial_record.h"
#include "app/run_config.h"

class RecordsDb;

// As a run observer it passes the run's events to the run's record once start() made it.
class RecordsSession : public run_events::RunObserver {
  public:
    // `program`: the program the records name ("LoomLine", "LoomDesk").
    explicit RecordsSession(std::string program = "LoomLine");
    ~RecordsSession() override;

    // Opens the records the options name (nothing with --db none), writes the records that runs
    // kept in journals (journal_replay.h), and closes the runs this machine left unfinished.
    // False after an "Error:" line.
    bool open(const RecordsArgs& args);
    // Inserts the run's row (result "running") and, with --serial-at, allocates the serial
    // number and adds its record to the run's images. `operation`: "write", "read", "erase",
    // "efuse_read", "ram", "lock", "verify". False after an "Error:" line; a serial number
    // allocated before the failure is void.
    bool start(RunConfig& config, const std::string& operation);
    // The report this run writes, named in its row.
    void set_report_path(std::string path) { _report_path = std::move(path); }
    void on_event(const run_events::RunEvent& event) override;
    std::string refusal() override;
    // After the operation: completes the row when the run's last event did not (`ok` and
    // `message` are the operation's outcome). A record the records did not take is kept in a
    // journal, with a "Record pending:" line. False after an "Error:" line when the run could
    // not be recorded either way.
    bool finish(bool ok, const std::string& message);

  private:
    // Writes the serial record image and adds it to the run's files.
    bool add_serial_image(RunConfig& config);
    // The journal of the run's completed record.
    std::filesystem::path keep_in_journal(const RunFinish& finish) const;

    std::string _program;
    RecordsArgs _args;
    std::optional<std::string> _report_path;
    // This host's name and machine id, for the run's row and its unfinished runs.
    std::string _host;
    std::string _machine_id;
    std::string _started_at;
    std::string _station;
    std::unique_ptr<RecordsDb> _db;
    long long _run_id = 0;
    std::unique_ptr<RunRecord> _record;
    std::unique_ptr<SerialImageDir> _serial_dir;
    std::optional<std::uint32_t> _serial;
};
