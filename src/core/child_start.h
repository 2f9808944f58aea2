// The one way this program starts another: fork and exec with an argument vector, the child
// bound to the life of its parent.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How a child starts: each descriptor `from` becomes the child's `to` (all others close on exec
// as they were opened), and the environment is `environment` or this process's own. A child in a
// process group of its own does not get the terminal's Ctrl-C: the run that started it ends it.
struct ChildStart {
    std::vector<std::pair<int, int>> descriptors;
    bool own_process_group = false;
    const std::vector<std::string>* environment = nullptr;
};

// Starts `program` with `args` (argv[0] included, never through a shell). The child gets the
// default action of SIGPIPE back (the programs here ignore it, and an ignored signal stays
// ignored across exec) and a parent-death signal (SIGTERM): a child never outlives the process
// that started it, even one killed outright. The kernel sends it when the starting thread ends:
// start a child from a thread that outlives it (that waits for it or ends it). Returns the process
// ID, or the errno that kept the program from starting.
struct StartedChild {
    pid_t pid = -1;
    int error = 0;
};
StartedChild start_child(const std::string& program, const std::vector<std::string>& args,
                         const ChildStart& start);
