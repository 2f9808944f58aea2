// The processes a program under test started, read from /proc: to find a child while it runs and
// to show afterwards that none was left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace loomtest {

// The processes below `root` (its children, theirs, ...).
std::vector<pid_t> descendants(pid_t root);

// Waits until a process named `name` (its command name, as in /proc/PID/comm) runs below `root`
// and returns its process ID.
pid_t wait_for_descendant(pid_t root, const std::string& name);

// True while `pid` is a process that has not ended (a zombie has).
bool still_running(pid_t pid);

// Polls until `pid` has ended; false when it still runs after a generous bound (10 s), which only
// a process that will not end reaches.
bool ends(pid_t pid);

}  // namespace loomtest
