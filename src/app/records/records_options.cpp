// The records options on the LoomLine command line.
#include "app/records/records_options.h"

#include <CLI/CLI.hpp>

#include "core/korv_bytes.h"

// Registers each records option with the parser, which then fills the caller's struct as it
// parses. The options taken through a callback leave their optional empty when absent, so later
// code can tell "not given" from a value and choose the default itself.
void add_records_options(CLI::App& app, RecordsArgs& a) {
    app.add_option_function<std::string>(
        "--db", [&a](const std::string& v) { a.db = v; },
        "device records: none, sqlite:PATH or a postgresql:// URL (default: LOOM_DB, else "
        "devices.sqlite in the log folder)");
    app.add_option_function<std::string>(
        "--station", [&a](const std::string& v) { a.station = v; },
        "the station name in the records (default: the host name)");
    app.add_option("--on-duplicate", a.on_duplicate,
                   "a device with an earlier successful write: warn, refuse or allow")
        ->check(CLI::IsMember({"warn", "refuse", "allow"}))
        ->capture_default_str();
    auto* serial_at = app.add_option_function<std::string>(
        "--serial-at", [&a](const std::string& v) { a.serial_at = v; },
        "write the product's next serial number as a 16-byte record at this flash address");
    // Accepts by returning an empty string: "0x1F000" has its prefix removed and "1F000" checked
    // as hex, while "1F000" alone fails at the prefix.
    serial_at->check(CLI::Validator(
        [](std::string& text) -> std::string {
            return text.starts_with("0x") && korv_utils::verify_hex_num(text.substr(2))
                       ? ""
                       : "Invalid hex value (must start with \"0x\")";
        },
        "HEX"));
    auto* product = app.add_option_function<std::string>(
        "--product", [&a](const std::string& v) { a.product = v; },
        "the product whose serial numbers --serial-at hands out");
    serial_at->needs(product);
    // The range keeps the later cast to 32 bits lossless: 4294967295 is accepted, while 4294967296
    // is a usage error instead of wrapping to 0.
    app.add_option_function<long long>(
           "--serial-start", [&a](const long long& v) { a.serial_start = v; },
           "the first serial number of a new product (default 1)")
        ->check(CLI::Range(0LL, 0xFFFFFFFFLL));
}
