// The operation front: driver creation, the run and its finish, and the shared result ending.
#include "app/cmd/korv_eflash_loader.h"

#include <cmath>

#include "core/korv_error_codes.h"
#include "core/korv_log.h"
#include "core/run_stop.h"
#include "link/posix_serial_port.h"
#include "loader/kr_eflash_loaders.h"

// Creates the driver for a chip type, runs it and finishes the run. run_and_finish passes the
// driver's result to post_process, which resets the chip, waits, logs and closes the link; its
// answer decides success. guarded wraps an operation body, turning exceptions into error text and
// letting a recorded failure cause replace the general message. The clock and the driver
// environment come from the FrontEnv given at construction.
const char* const kNoPortText =
    R"({"ErrorCode":"FFFF","ErrorMsg":"KORV INTERFACE HAS NO COM PORT"})";

KorvEflashLoader::KorvEflashLoader(FrontEnv env)
    : _env(std::move(env)),
      _clock(_env.loader.clock ? *_env.loader.clock : SystemClock::instance()) {}

KorvEflashLoader::~KorvEflashLoader() = default;

std::unique_ptr<SerialPort> KorvEflashLoader::new_serial_port() {
    if (_env.make_serial_port) {
        return _env.make_serial_port();
    }
    return std::make_unique<PosixSerialPort>();
}

double KorvEflashLoader::elapsed_ms(std::int64_t start_us) {
    const double ms = static_cast<double>(_clock.now_us() - start_us) / 1000.0;
    // Rounds to whole microseconds: 1234567 us gives 1234.567 ms.
    return std::round(ms * 1000.0) / 1000.0;
}

std::unique_ptr<BaseEflashLoader> KorvEflashLoader::make_driver(LoaderRequest request,
                                                                const RunConfig& config,
                                                                ProgressCallback callback) {
    // Works on a copy, so the observer of this operation does not stay behind in _env for the next
    // one.
    LoaderEnv env = _env.loader;
    env.observer = operation_observer();
    return make_eflash_loader(config.param.chip_type, _chip_ver, std::move(request),
                              std::move(callback), env);
}

FrontResult KorvEflashLoader::run_and_finish(BaseEflashLoader& driver, std::int64_t start_us) {
    const RunResult result = driver.run_step();
    driver.clear_object_status();
    // post_process must run after a failed driver too, because it closes the link; it also saves
    // the run log on success, leaving only the failure case to save below.
    if (post_process(driver, result.result, start_us)) {
        return {true, ""};
    }
    korv_utils::local_log_save("log", driver.input_macaddr());
    return {false, error_code_text()};
}

FrontResult KorvEflashLoader::run_driver_operation(LoaderRequest request, const RunConfig& config,
                                                   ProgressCallback callback,
                                                   std::int64_t start_us) {
    auto driver = make_driver(std::move(request), config, std::move(callback));
    return run_and_finish(*driver, start_us);
}

FrontResult KorvEflashLoader::guarded(bool log_failure, const std::function<std::string()>& body) {
    return run_operation([&]() -> FrontResult {
        // A cause left from an earlier operation would otherwise replace this one's error text in
        // with_cause.
        korv_utils::clear_failure_cause();
        std::string error;
        try {
            error = body();
        } catch (const std::exception& e) {
            // Only exceptions are logged here; an error text that the body returns is not, so the
            // body logs it itself where wanted.
            if (log_failure) {
                korv_utils::printf(e.what());
            }
            error = e.what();
        }
        // with_cause is called only on failure, so a cause noted during a run that still succeeded
        // is neither logged nor returned.
        return {error.empty(), error.empty() ? error : with_cause(error)};
    });
}

std::string with_cause(const std::string& error) {
    // The cause wins over the passed error, which is then dropped from the result.
    const std::string cause = korv_utils::failure_cause();
    if (cause.empty()) {
        return error;
    }
    korv_utils::printf("Error: ", cause);
    return cause;
}

bool KorvEflashLoader::post_process(BaseEflashLoader& driver, bool result, std::int64_t start_us) {
    // A stopped run leaves the chip as it is: no reset, no waiting, only the link closed.
    if (korv_utils::stop_requested()) {
        driver.close_serial();
        return false;
    }
    // Kept apart from result so that a failure while finishing can turn a successful run into a
    // failed one, while a failed run never becomes successful.
    bool outcome = result;
    try {
        // Reset and delay follow a failed run as well as a successful one.
        if (driver.cpu_reset()) {
            korv_utils::printf("Reset cpu");
            driver.reset_cpu_base();
        }
        if (driver.retry_delay_after_cpu_reset() > 0) {
            korv_utils::printf("Delay for uart timeout: ", driver.retry_delay_after_cpu_reset());
            // The delay is in seconds: 2 becomes 2000 ms. The LL suffix makes the product 64-bit.
            _clock.sleep_ms(driver.retry_delay_after_cpu_reset() * 1000LL);
        }
        if (result) {
            // Measured before the pause below, so the figure includes the reset delay but not
            // those 100 ms.
            korv_utils::printf("Total time cost(ms): ", elapsed_ms(start_us));
            _clock.sleep_ms(100);
            korv_utils::printf("Close interface");
            korv_utils::printf("All programming completed successfully");
            korv_utils::local_log_save("log", driver.input_macaddr());
        } else {
            korv_utils::printf("All programming failed");
        }
    } catch (const std::exception& e) {
        korv_utils::printf(e.what());
        outcome = false;
    }
    // Placed after the catch so the link is closed even when the reset or the logging threw a
    // standard exception.
    driver.close_serial();
    return outcome;
}
