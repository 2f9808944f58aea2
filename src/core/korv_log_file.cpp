// record_log: the program logger with the daily log file and the console echo, and the
// standard output replacement that feeds it.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <mutex>

#include "core/korv_log.h"
#include "core/korv_log_sink.h"
#include "core/korv_paths.h"
#include "core/log_file_guard.h"
#include "core/log_retention.h"
#include "core/text_util.h"

namespace korv_utils {

std::shared_ptr<spdlog::logger> record_log(bool console_echo) {
    static std::mutex mutex;
    static bool opened = false;
    std::lock_guard lock(mutex);
    auto logger = spdlog::default_logger();
    namespace fs = std::filesystem;
    const fs::path dir = log_path();
    std::error_code ec;
    if (opened && fs::exists(dir, ec)) {
        return logger;
    }
    // The log folder of an application directory may be shared by whoever runs the programs
    // there (then it must be sticky); a per-user one is never writable by others.
    prepare_log_folder(dir, dir != app_path() / "log");
    const LogLimits limits = log_limits();
    auto start = log_now();
    std::string day = record_time_stamp(start).substr(0, 10);  // YYYY-MM-DD
    std::string name = "loomdesk_" + replace_all(day, "-", "") + ".log";
    auto file_sink = std::make_shared<LoomDailyFileSink>(dir / name, start);
    prune_logs(dir, dir / name, limits, start);
    file_sink->set_level(spdlog::level::debug);
    logger->sinks().clear();
    logger->sinks().push_back(file_sink);
    if (console_echo) {
        auto console = std::make_shared<LoomStderrSink>(isatty(STDERR_FILENO) == 1);
        console->set_level(spdlog::level::debug);
        logger->sinks().push_back(console);
    }
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    opened = true;
    return logger;
}

OutputHook make_logger_hook(std::shared_ptr<spdlog::logger> logger) {
    return [logger = std::move(logger)](std::string_view text) {
        std::string_view rest = trim(text);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = trim(rest.substr(0, end));
            if (!line.empty()) {
                logger->info("{}", line);
            }
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
    };
}

}  // namespace korv_utils
