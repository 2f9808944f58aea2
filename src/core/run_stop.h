// Stopping a run by a signal (SIGINT, SIGTERM, SIGHUP). The first signal asks the run to stop at
// its next safe point: between two commands to the chip, where the answer to the last one has
// come or timed out. Children that the run waits for in the foreground (a pre-program, J-Link
// Commander) are ended at once, so that the run gets to that point; servers it talks to
// (OpenOCD) are ended as the run unwinds and closes its link. A second signal ends the program
// at once, after ending every child it started. Device locks go with the process either way.
#pragma once

#include <sys/types.h>

#include <string>

namespace korv_utils {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP; for programs that run one operation.
void install_stop_handlers();

// What stop_signal() reads after a stop the user asked for in the desktop program (Cancel).
inline constexpr int kUserStop = -1;

// The signal that asked for the stop; 0 while none did, kUserStop for a user's Cancel.
int stop_signal();
// Asks for a stop as the signal `signal` does (the handlers' first step).
void request_stop(int signal);
// A Cancel of the desktop program: a stop as the first signal asks for one (foreground children
// ended), logged as "Error: Cancelled by the user" instead of a signal.
void request_user_stop();
// Forgets a stop once the run it stopped has ended, so that the next run of the same process
// goes ahead: LoomDesk runs one operation after another, LoomLine only one.
void clear_stop();

// At a safe point: true when the run is to stop. The first such answer logs
// "Error: Stopped by signal N" (or the Cancel's line).
bool stop_requested();
// Logs "Error: Stopped by signal N" unless it was logged already; true when it logged it now.
bool log_stop_once();

// Children the handlers end: `foreground` ones at the first signal, all at the second. A child
// is forgotten (before it is collected, while its process ID is still its own) with the slot
// track_child returned; -1 means it could not be tracked.
int track_child(pid_t pid, bool foreground);
void forget_child(int slot);

}  // namespace korv_utils
