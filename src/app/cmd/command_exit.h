// How an operation of the command-line run ends the process: it throws CommandExit, which the
// program entry turns into the exit status, so that every destructor and log flush still runs.
#pragma once

struct CommandExit {
    int status;
};
