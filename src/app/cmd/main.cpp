// The LoomLine program entry: per-user places of a read-only install, daily log with console echo
// on standard error, standard output routed into the log, then one command-line run, with
// --report its report file and with --events its events as JSON lines.
#include <spdlog/spdlog.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "app/cmd/main_class.h"
#include "app/cmd/redirect_text.h"
#include "app/events/events_file.h"
#include "app/events/run_ending.h"
#include "app/report/report_session.h"
#include "app/report/run_report.h"
#include "core/korv_log.h"
#include "core/output_path.h"
#include "core/run_stop.h"
#include "core/run_trace.h"
#include "core/user_places.h"

namespace {

// The usage error of the entry's own options, or nullopt. Proves the report's place writable
// before it starts the report's session, and opens the events file: a destination that fails
// only after the chip was programmed would leave a programmed board without its report.
std::optional<std::string> entry_options(const ReportOption& report, const PathOption& events,
                                         std::optional<ReportSession>& session,
                                         std::unique_ptr<EventsFile>& events_file) {
    if (report.usage_error) {
        return report.usage_error;
    }
    if (report.path) {
        if (auto problem = korv_utils::output_file_problem(*report.path, "The report file")) {
            return problem;
        }
        session.emplace(*report.path, events.words);
    }
    if (events.usage_error) {
        return events.usage_error;
    }
    if (events.path) {
        try {
            events_file = std::make_unique<EventsFile>(*events.path);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed console pipe or a probe connection that went away is an error the run reports
    // (and logs to its files), not a reason to die half-way through a flash write.
    std::signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<spdlog::logger> logger;
    try {
        korv_utils::settle_app_places();
        // The console echo is set up before standard output is replaced, so the log never
        // feeds itself.
        logger = korv_utils::record_log(true);
    } catch (const std::exception& e) {
        std::cerr << "Error: LoomLine cannot open its log: " << e.what() << std::endl;
        return 1;
    }
    const korv_utils::RunTrace trace;
    const auto hook = korv_utils::make_logger_hook(logger);
    const ReportOption report = take_report_option(std::vector<std::string>(argv + 1, argv + argc));
    const PathOption events =
        take_path_option(report.words, "--events", "a file name, or - for standard output");
    std::optional<ReportSession> session;
    std::unique_ptr<EventsFile> events_file;
    run_events::ObserverList observers;
    korv_utils::set_output_hook(hook);
    int status = 0;
    {
        RedirectText redirect(hook);
        const auto usage_error = entry_options(report, events, session, events_file);
        if (session) {
            observers.add(&session->observer());
        }
        if (events_file) {
            observers.add(events_file.get());
        }
        RunEnding ending(observers);
        if (usage_error) {
            korv_utils::printf("Error: ", *usage_error);
            status = 2;
        } else {
            korv_utils::install_stop_handlers();
            FrontEnv env;
            env.observer = &ending;
            MainClass run(std::nullopt, std::move(env));
            if (session) {
                run.records().set_report_path(std::filesystem::absolute(*report.path).string());
            }
            status = run.main(events.words);
        }
        if (const int signal = korv_utils::stop_signal()) {
            // A stop before the run reached the chip has no run log yet.
            if (korv_utils::log_stop_once()) {
                korv_utils::local_log_save("log", "");
            }
            status = 128 + signal;
        }
        ending.finish(status, trace);
        if (events_file && events_file->failure()) {
            korv_utils::printf("Error: ", *events_file->failure());
            status = status == 0 ? 1 : status;
        }
        if (session) {
            status = session->finish(status);
        }
    }
    korv_utils::set_output_hook({});
    logger->flush();
    return status;
}
