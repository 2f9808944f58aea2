// KorvEflashLoader, the operation front: the one class through which both programs act on a
// chip. An operation checks its part of the run configuration, makes the loader request of it,
// picks the driver class for the chip type, runs the driver, finishes the run (reset, timing,
// run log, closing the link) and reports the outcome.
//
// Operations run synchronously in the caller's thread; an object is used by one thread at a time.
// The run configuration is only read.
// Every operation returns its outcome; LoomLine turns a failed one into exit status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_config.h"
#include "core/clock.h"
#include "loader/base_eflash_loader.h"
#include "loader/run_events.h"
#include "loader/run_result.h"

class SerialPort;

// The facts a run learned, the last value of each.
using RunFacts = std::map<run_events::Fact, std::string>;

// Outcome of an operation. ok with, for the register and JEDEC ID operations, the answer as
// lower-case hex text; otherwise the error text (a message, or the JSON of the run's tool code).
struct FrontResult {
    FrontResult() = default;
    FrontResult(bool ok_, std::string text_) : ok(ok_), text(std::move(text_)) {}

    bool ok = false;
    std::string text;
    // Filled by the front at the end of every operation: the run's RunEnded event as it was
    // sent, and the facts the run learned.
    run_events::RunEnded outcome;
    RunFacts facts;
};

// Seams of the front: the driver's seams, and the serial port of chip detection and RAM download.
struct FrontEnv {
    LoaderEnv loader;
    std::function<std::unique_ptr<SerialPort>()> make_serial_port;  // empty: the POSIX port
    // Told what happens in every operation, RunEnded last (borrowed; nullptr: nobody).
    run_events::RunObserver* observer = nullptr;
};

// {"ErrorCode":"FFFF","ErrorMsg":"KORV INTERFACE HAS NO COM PORT"}
extern const char* const kNoPortText;

// The error text a failed operation ends with: the failure cause when one was recorded (a port
// that could not be opened, which the tool code does not tell), logged as the run's last
// "Error:" line; else `error` as it is.
std::string with_cause(const std::string& error);

class KorvEflashLoader {
  public:
    explicit KorvEflashLoader(FrontEnv env = {});
    ~KorvEflashLoader();

    // Reads the boot information over the serial port and returns the chip type of its
    // signature; nullopt after two failed attempts or for an unknown signature.
    std::optional<std::string> get_chip_type(const std::string& interface,
                                             const std::string& device);
    // Runs the configured pre-program; true when none is configured or it exits with 0.
    bool pre_process(const RunConfig& config);
    // Reset, delay, timing, run log and closing of the link after a driver run.
    bool post_process(BaseEflashLoader& driver, bool result, std::int64_t start_us);

    FrontResult reg_read_thread(const RunConfig& config, ProgressCallback callback = {});
    FrontResult reg_write_thread(const RunConfig& config, ProgressCallback callback = {});
    FrontResult flash_read_id_thread(const RunConfig& config, ProgressCallback callback = {});
    FrontResult efuse_read_thread(const RunConfig& config, ProgressCallback callback = {});
    FrontResult flash_read_thread(const RunConfig& config, ProgressCallback callback = {});
    FrontResult flash_erase_thread(const RunConfig& config, ProgressCallback callback = {});
    // mode: "multiple", "single" or "lock". A command-line write (`cmdline`) also takes the
    // flash range of the run configuration.
    FrontResult flash_write_thread(std::string mode, const RunConfig& config,
                                   ProgressCallback callback = {}, bool cmdline = false);
    FrontResult ram_download_thread(const RunConfig& config, ProgressCallback callback = {});

    const std::optional<std::string>& detected_chip_type() const { return _chip_type; }
    const std::string& detected_chip_ver() const { return _chip_ver; }

  private:
    class Operation;
    // One operation as its caller sees it: `body` runs with the operation's events and trace,
    // and its result gets the outcome and the facts; RunEnded is the last event it sends.
    FrontResult run_operation(const std::function<FrontResult()>& body);
    // The JSON error text of the running operation's first tool code ("FFFF" when none).
    std::string error_code_text() const;
    // What the driver of the running operation tells its events to (nullptr outside one).
    run_events::RunObserver* operation_observer() const;

    // The driver of the record's chip type for the request.
    std::unique_ptr<BaseEflashLoader> make_driver(LoaderRequest request, const RunConfig& config,
                                                  ProgressCallback callback);
    // Runs a created driver and finishes it: (driver run ok and post_process ok).
    FrontResult run_and_finish(BaseEflashLoader& driver, std::int64_t start_us);
    FrontResult run_driver_operation(LoaderRequest request, const RunConfig& config,
                                     ProgressCallback callback, std::int64_t start_us);
    // The shared frame: runs the body, whose result or failure message is the error text
    // ("" for success; a failure message is logged first when `log_failure`); a non-empty error
    // text fails the operation.
    FrontResult guarded(bool log_failure, const std::function<std::string()>& body);
    // The frame of the reads: `guarded` after the port check, with the error code store reset;
    // the body gets the start time of the operation.
    FrontResult guarded_read(const RunConfig& config,
                             const std::function<std::string(std::int64_t start_us)>& body);
    // (ok, data) of the register and ID operations, run after a --none driver run.
    FrontResult register_operation(const RunConfig& config, ProgressCallback callback, bool write);
    FrontResult register_command(const RunConfig& config, ProgressCallback callback, bool write);
    FrontResult read_jedec_id(const RunConfig& config, ProgressCallback callback);
    // Milliseconds since `start_us`, rounded to three decimal places.
    double elapsed_ms(std::int64_t start_us);
    std::unique_ptr<SerialPort> new_serial_port();

    FrontEnv _env;
    Clock& _clock;
    Operation* _operation = nullptr;  // while an operation runs
    std::optional<std::string> _chip_type;
    std::string _chip_ver = "a0";
};
