// The LoomLine command line: the parser with every option and the write_flash_files
// sub-command, and the two value checks that the run shares with it.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/cmd_args.h"

// Builds the parser; parsing fills `args`, which must outlive the parser.
std::unique_ptr<CLI::App> flash_command_parser_init(CmdArgs& args);

// Returns `text` unchanged when it starts with "0x"; throws CLI::ValidationError otherwise.
std::string hex_type(const std::string& text);

// Reads "addr1 file1 addr2 file2 ..." as (address, file) pairs in input order; throws
// KorvError on an odd number of words.
std::vector<std::pair<std::string, std::string>> parse_flash_pairs(
    const std::vector<std::string>& words);

// Outcome of parsing one command line: the arguments, or the exit status of a usage error
// (2) or of a help request (0), after the parser has printed what it had to say.
struct ParseOutcome {
    CmdArgs args;
    std::optional<int> exit_status;
};

// Parses the words after the program name. Help goes to `out`; usage and error text to `err`.
ParseOutcome parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                std::ostream& err);
