// Starting a program as a process with an argument vector (never through a shell), waiting for
// it and collecting its standard output and standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProcessOutput {
    int exit_code = -1;  // the exit status, or -1 when the process ended by a signal
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[0] is the program path). Throws KorvError when the process
// cannot be started.
ProcessOutput run_process(const std::string& program, const std::vector<std::string>& args);

// The full path of the executable `name` in the directories of PATH, or nothing.
std::optional<std::string> find_on_search_path(const std::string& name);

// The text with every byte sequence that is not valid UTF-8 dropped.
std::string drop_invalid_utf8(const std::string& text);
