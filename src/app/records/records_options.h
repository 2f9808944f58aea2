// The records options of LoomLine: where the records go, the station's name, what to do with a
// device seen before, and the serial number to write.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

struct RecordsArgs {
    std::optional<std::string> db;         // "none", "sqlite:PATH", a postgresql:// URL
    std::optional<std::string> station;    // default: the host name
    std::string on_duplicate = "warn";     // "warn", "refuse", "allow"
    std::optional<std::string> serial_at;  // flash address of the serial record ("0x…")
    std::optional<std::string> product;
    std::optional<long long> serial_start;
};

// Adds --db, --station, --on-duplicate, --serial-at, --product and --serial-start; parsing
// fills `args`, which must outlive the parser. A --serial-at without --product, or a
// --serial-start out of the 32-bit range, is a usage error.
void add_records_options(CLI::App& app, RecordsArgs& args);
