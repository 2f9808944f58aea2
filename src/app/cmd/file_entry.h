// Resolution of one file entry of the run configuration, shared by the command-line builder
// and the desktop download page: path variables, the chip name, path separators, a "*"
// wildcard in the file name, and "@partition" addresses and sizes.
#pragma once

#include <string>

#include "app/run_config.h"

// What the wildcard failure messages name: LoomLine names the entry's path, the desktop page
// the image row it came from.
enum class EntryLabel { path, name };

// Resolves the entry and stores it in `config.files` (replacing an entry of the same name);
// false after logging why. A relative path is taken relative to the directory of
// `config.input_path.config` when set, else to the working directory. "@partition" is looked
// up in the entry named "partition" when one was stored before.
bool resolve_file_entry(RunConfig& config, const std::string& name, const std::string& path,
                        const std::string& addr, const std::string& cpu_id,
                        EntryLabel label = EntryLabel::path);
