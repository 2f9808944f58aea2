// korvsim: serves a simulated KR chip on a pseudo-terminal, or builds plain RAM images
// ("korvsim mkimage").
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include "core/clock.h"
#include "sim/debug_server.h"
#include "sim/frame_log.h"
#include "sim/jtag_server.h"
#include "sim/korvsim_cli.h"
#include "sim/pty_server.h"
#include "sim/sim_chip.h"

namespace {

// Set by the signal handler and handed to the server loop, which takes it as its stop flag.
std::atomic<bool> g_stop{false};

// Limited to one store in an atomic, because little else is allowed inside a signal handler. The
// shutdown itself runs in serve, after the loop has returned.
void on_signal(int) {
    g_stop = true;
}

void install_signal_handlers() {
    // The braces zero the structure. With sa_flags at 0 there is no SA_RESTART, so a blocked read
    // returns with EINTR instead of going on as if no signal had come.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The order matters: configuration and faults are checked first, so a bad option throws before a
// port exists. The servers hold on to the chip and are declared after it, so they are destroyed
// before it.
int serve(const korvsim::ServeArgs& args) {
    Clock& clock = SystemClock::instance();
    korvsim::SimChip chip(korvsim::make_chip_config(args), clock);
    for (const auto& fault : korvsim::make_faults(args)) {
        chip.faults().add(fault);
    }
    std::optional<korvsim::FrameLog> log;
    if (!args.log_file.empty()) {
        log.emplace(args.log_file);
        // Log times count from here, not from the clock's own zero.
        std::int64_t start = clock.now_us();
        chip.set_frame_observer([&log, &clock, start](const korvsim::FrameEvent& event) {
            log->write(event, clock.now_us() - start);
        });
    }
    install_signal_handlers();
    if (args.exit_with_parent) {
        // A test run that is killed (its time-out) must not leave its chip serving on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before prctl took effect, and then no signal will come. An
        // orphan is handed to process 1, which shows that case.
        if (getppid() == 1) {
            return 0;
        }
    }
    korvsim::PtyServer server(chip, clock, args.serve);
    std::vector<korvsim::PollSource*> others;
    std::optional<korvsim::DebugServer> debug;
    if (!args.serve.debug_socket.empty()) {
        // `others` holds plain pointers into the optionals, so these must stay in place until
        // serve returns.
        others.push_back(&debug.emplace(chip, args.serve.debug_socket));
    }
    std::optional<korvsim::JtagServer> jtag;
    if (args.serve.jtag_port >= 0) {
        others.push_back(&jtag.emplace(chip, static_cast<std::uint16_t>(args.serve.jtag_port)));
        // Asks the server for the port instead of printing the option, since 0 lets the system
        // choose one.
        std::printf("JTAG %u\n", jtag->port());
    }
    std::printf("READY %s\n", args.serve.link.c_str());
    // Output to a pipe is buffered, and server.serve blocks for the whole session; without the
    // flush a waiting parent would not see READY or the JTAG line.
    std::fflush(stdout);
    server.serve(g_stop, others);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A host that hangs up mid-answer is a closed connection, not the end of the chip.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"korvsim: a simulated KR chip served on a pseudo-terminal"};
    korvsim::ServeArgs serve_args;
    korvsim::add_serve_options(app, serve_args);
    korvsim::MkimageArgs image_args;
    CLI::App* mkimage = app.add_subcommand("mkimage", "Build a plain RAM image for a chip type");
    korvsim::add_mkimage_options(*mkimage, image_args);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also reports --help as a ParseError, with exit code 0, so that code has to be kept
        // apart from real usage errors.
        int code = app.exit(error);
        return code == 0 ? 0 : 2;  // usage errors end with status 2
    }
    try {
        if (*mkimage) {
            korvsim::write_file_atomically(
                image_args.output, korvsim::build_ram_image(korvsim::make_image_spec(image_args)));
            return 0;
        }
        if (serve_args.serve.link.empty()) {
            std::fprintf(stderr, "korvsim: --link PATH is required\n");
            return 2;
        }
        return serve(serve_args);
    } catch (const std::exception& error) {
        // Failures after parsing end with status 1, which a script can tell from the 2 of a wrong
        // command line.
        std::fprintf(stderr, "korvsim: %s\n", error.what());
        return 1;
    }
}
