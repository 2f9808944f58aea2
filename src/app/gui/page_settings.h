// The saved settings of the single-operation pages: cfg2.toml of the "Flash Utils" page and
// cfg3.toml of the "Flash Otp" page in the application directory, written from the run
// configuration at the start of every operation of the page and read once when it is built.
#pragma once

#include <filesystem>

#include "app/run_config.h"

namespace desk {

enum class SinglePage { utils, otp };

std::filesystem::path page_settings_path(SinglePage page);  // <app>/cfg2.toml or cfg3.toml

// Tables `param` and `flash` of the page's file from the record (whose flash group is set).
// Replaces the file as a whole (never half-written); a file that cannot be written is logged
// and the operation goes ahead without it.
void save_page_settings(SinglePage page, const RunConfig& config);

}  // namespace desk
