// The LoomLine program entry: per-user places of a read-only install, daily log with console echo
// on standard error, standard output routed into the log, then one command-line run, and with
// --report its report file.
#include <spdlog/spdlog.h>

#include <csignal>
#include <iostream>
#include <optional>

#include "app/cmd/main_class.h"
#include "app/cmd/redirect_text.h"
#include "app/report/report_session.h"
#include "app/report/run_report.h"
#include "core/korv_log.h"
#include "core/run_stop.h"
#include "core/user_places.h"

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
    auto hook = korv_utils::make_logger_hook(logger);
    const ReportOption report = take_report_option(std::vector<std::string>(argv + 1, argv + argc));
    std::optional<ReportSession> session;
    if (report.path) {
        session.emplace(*report.path, report.words);
        hook = session->wrap(hook);
    }
    korv_utils::set_output_hook(hook);
    int status = 0;
    {
        RedirectText redirect(hook);
        if (report.usage_error) {
            korv_utils::printf("Error: ", *report.usage_error);
            status = 2;
        } else {
            korv_utils::install_stop_handlers();
            MainClass run;
            if (report.path) {
                run.records().set_report_path(std::filesystem::absolute(*report.path).string());
            }
            status = run.main(report.words);
        }
        if (const int signal = korv_utils::stop_signal()) {
            // A stop before the run reached the chip has no run log yet.
            if (korv_utils::log_stop_once()) {
                korv_utils::local_log_save("log", "");
            }
            status = 128 + signal;
        }
        if (session) {
            status = session->finish(status);
        }
    }
    korv_utils::set_output_hook({});
    logger->flush();
    return status;
}
