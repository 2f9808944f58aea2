// An option of the program entry that takes a path ("--report PATH", "--events FILE"): taken off
// the command line before the run parses it, so that the run itself never sees it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PathOption {
    std::optional<std::string> path;
    std::vector<std::string> words;          // the command line without the option
    std::optional<std::string> usage_error;  // the option without a path
};

// Takes "NAME PATH" or "NAME=PATH" (the last one wins) off the words; `needs` completes the
// usage error "NAME needs <needs>".
PathOption take_path_option(const std::vector<std::string>& words, const std::string& name,
                            const std::string& needs);
