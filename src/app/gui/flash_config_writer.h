// The flash configuration file as the download page's Save Config writes it: section "cfg"
// with its three comment lines, then one section per named image row.
#pragma once

#include <string>
#include <vector>

#include "app/gui/image_rows.h"
#include "app/run_config.h"

namespace desk {

// Keys as "key = value" (nothing after the blank for an empty value), every section followed by
// an empty line. A "%" in a value is doubled so that the file reads back as written.
std::string flash_config_text(const RunParam& cfg, const std::vector<ImageRow>& rows);

}  // namespace desk
