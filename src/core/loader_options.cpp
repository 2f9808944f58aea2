// The loader option vocabulary on CLI11: every option word of the loader driver's language.
#include "core/loader_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "core/korv_bytes.h"
#include "core/korv_error.h"

namespace {

// One row per switch. The member pointer names the LoaderArgs field to turn on, so a single loop
// in Impl can register the whole table; a new switch needs a field and a row.
struct FlagOption {
    const char* names;
    bool LoaderArgs::*field;
    const char* help;
};

// As FlagOption, for options that take a text. The field is optional, so an option that was not
// given stays distinct from one given an empty text.
struct TextOption {
    const char* names;
    std::optional<std::string> LoaderArgs::*field;
    const char* help;
};

const FlagOption kFlags[] = {
    {"-n,--none", &LoaderArgs::none, "eflash loader environment init"},
    {"--flash", &LoaderArgs::flash, "target is flash"},
    {"--flash_otp", &LoaderArgs::flash_otp, "target is flash otp"},
    {"--efuse", &LoaderArgs::efuse, "target is efuse"},
    {"-w,--write", &LoaderArgs::write, "write to flash/efuse"},
    {"-e,--erase", &LoaderArgs::erase, "erase flash"},
    {"-r,--read", &LoaderArgs::read, "read from flash/efuse"},
    {"--lock", &LoaderArgs::lock, "indicate flash otp lock"},
    {"--chipid", &LoaderArgs::chipid, "read chip id"},
    {"--usage", &LoaderArgs::usage, "show usage"},
    {"--packet", &LoaderArgs::packet, "pack mode"},
    {"--ram", &LoaderArgs::ram, "load to ram"},
    {"--mass", &LoaderArgs::mass, "mass production"},
    {"--isp", &LoaderArgs::isp, "isp mode"},
    {"--ecdh", &LoaderArgs::ecdh, "ecdh secure channel"},
    {"--echo", &LoaderArgs::echo, "echo commands"},
    {"-a,--auto", &LoaderArgs::auto_, "auto mode"},
    {"-v,--version", &LoaderArgs::version, "version"},
    {"--reset", &LoaderArgs::reset, "reset cpu"},
};

const TextOption kTexts[] = {
    {"--start", &LoaderArgs::start, "start address"},
    {"--end", &LoaderArgs::end, "end address"},
    {"--file", &LoaderArgs::file, "file to store read data or file to write"},
    {"-c,--config", &LoaderArgs::config, "eflash loader config file"},
    {"--chipname", &LoaderArgs::chipname, "chip name"},
    {"-p,--port", &LoaderArgs::port, "serial port"},
    {"-i,--interface", &LoaderArgs::interface, "interface type"},
    {"--xtal", &LoaderArgs::xtal, "xtal type"},
    {"--addr", &LoaderArgs::addr, "address"},
    {"--mac", &LoaderArgs::mac, "mac address"},
    {"--skip", &LoaderArgs::skip, "skip range"},
    {"--efusefile", &LoaderArgs::efusefile, "efuse file"},
    {"--data", &LoaderArgs::data, "data"},
    {"--loadstr", &LoaderArgs::loadstr, "load string"},
    {"--loadfile", &LoaderArgs::loadfile, "load file"},
    {"--userarea", &LoaderArgs::userarea, "user area"},
    {"--romfs", &LoaderArgs::romfs, "romfs directory"},
    {"--csvfile", &LoaderArgs::csvfile, "csv file"},
    {"--csvaddr", &LoaderArgs::csvaddr, "csv address"},
    {"--para", &LoaderArgs::para, "parameter file"},
    {"--createcfg", &LoaderArgs::createcfg, "create config"},
    {"--key", &LoaderArgs::key, "aes key"},
    {"--data_encrypted", &LoaderArgs::data_encrypted, "encrypted data"},
};

// Keeps "not given" apart from zero: absent text stays nullopt and is never converted. Text is
// read as hex even without a prefix, so "1000" means 4096.
std::optional<std::uint64_t> hex_field(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return korv_utils::hexstr_to_int(*text);
}

}  // namespace

// The registered options write into bound through references and a captured this, so an Impl must
// stay at one address. The parser holds it by unique_ptr, and moving a parser moves only the
// pointer.
struct LoaderOptionParser::Impl {
    CLI::App app{"korvantihub eflash loader command"};
    LoaderArgs bound;

    Impl() {
        // Called without a name, this removes CLI11's built-in help option, so "--help" is
        // rejected as unknown like any other undeclared word. The help text comes from help()
        // instead.
        app.set_help_flag();
        // A repeated option takes its last value, as the option lists may repeat one.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // These loops must run after the defaults above are set, because CLI11 copies the defaults
        // into an option when it is created.
        for (const auto& f : kFlags) {
            app.add_flag(f.names, bound.*(f.field), f.help);
        }
        for (const auto& t : kTexts) {
            // The member pointer is copied so that the callback, which runs later during parse,
            // captures it by value and does not depend on the loop variable.
            auto field = t.field;
            app.add_option_function<std::string>(
                t.names, [this, field](const std::string& v) { bound.*field = v; }, t.help);
        }
        // The callback runs only when the option is present, so baudrate otherwise stays nullopt.
        // Text that is not an integer fails in CLI11 and reaches the caller as a KorvError.
        app.add_option_function<int>(
            "-b,--baudrate", [this](int v) { bound.baudrate = v; }, "baudrate");
        app.add_option("--firmware", bound.firmware, "firmware file");
    }
};

LoaderOptionParser::LoaderOptionParser() : _impl(std::make_unique<Impl>()) {}
// The destructor and the moves are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it. A moved-from parser holds no Impl and may only be destroyed or
// assigned to.
LoaderOptionParser::~LoaderOptionParser() = default;
LoaderOptionParser::LoaderOptionParser(LoaderOptionParser&&) noexcept = default;
LoaderOptionParser& LoaderOptionParser::operator=(LoaderOptionParser&&) noexcept = default;

std::string LoaderOptionParser::description() const {
    return _impl->app.get_description();
}

// Although const, this changes the shared Impl behind the pointer, so calls on one parser must not
// overlap.
LoaderArgs LoaderOptionParser::parse(const std::vector<std::string>& words) const {
    // CLI11 writes only the fields whose options appear, so without this reset a "--flash" from
    // one call would still be set in the next.
    _impl->bound = LoaderArgs{};
    _impl->app.clear();
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 pops from the back
    try {
        _impl->app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Catching the common base class turns unknown options, missing values and failed
        // conversions into the one error type callers handle.
        throw KorvError(std::string("Error: loader option usage: ") + e.what());
    }
    // Returned as a copy, so a later parse does not alter a record already handed out.
    return _impl->bound;
}

std::string LoaderOptionParser::help() const {
    return _impl->app.help();
}

LoaderOptionParser eflash_loader_parser_init() {
    return LoaderOptionParser();
}

std::optional<std::uint64_t> LoaderArgs::start_addr() const {
    return hex_field(start);
}

std::optional<std::uint64_t> LoaderArgs::end_addr() const {
    return hex_field(end);
}

// Compares the text and not the number: "0x0" or "00" does not count, and neither does an absent
// end. The start option plays no part.
bool LoaderArgs::whole_chip_erase() const {
    return erase && flash && end == "0";
}
