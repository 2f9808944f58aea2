// Pieces the benchmarks share: a private application directory with the build's data tree,
// loader configuration edits in it, and log-line times of a LoomLine run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "child_process.h"

// A fresh directory under `parent`, named after `stem`.
std::filesystem::path make_temp_dir(const std::filesystem::path& parent, const std::string& stem);

// A private application directory (LOOM_APP_DIR set to it): the data tree of `bin`.
std::filesystem::path make_app_dir(const std::filesystem::path& bin);

// Sets a LOAD_CFG key of the chip's loader configuration in the application directory (the
// template, and the .ini when there is one).
void set_loader_key(const std::filesystem::path& app, const std::string& chip,
                    const std::string& key, const std::string& value);

// Arrival time of the run's first log line containing `text`; throws when there is none.
Steady::time_point stamp_of(const ChildProcess& run, const std::string& text);

// The number after `text` in the run's first log line containing it ("...cost(ms): 12.5").
double value_after(const ChildProcess& run, const std::string& text);
