// The LoomLine command line parser on CLI11.
#include "app/cmd/cmd_parser.h"

#include <algorithm>
#include <cctype>

#include "core/config.h"
#include "core/korv_bytes.h"
#include "core/korv_error.h"
#include "loader/loader_util.h"

namespace {

// Turns the command words into a CmdArgs by binding options to its fields, and checks values
// during the parse so that bad ones end as usage errors. parse_command_line builds the parser over
// the arguments in its outcome, runs it, and turns what CLI11 throws into an exit status. The
// bindings are references, so the arguments must stay in place until parsing is over. Addresses
// and lengths are kept as the text given: the checks prove that it converts, and the conversion
// for use comes later.
const char* const kInvalidHex = "Invalid hex value (must start with \"0x\")";

// CLI11 reads integers with base detection ("0x10", "010"); the command line takes decimal only.
const CLI::Validator kDecimal(
    [](std::string& text) -> std::string {
        // A sign is not a digit, so "-1" is refused, as is an empty value. The cast is needed
        // because isdigit is undefined for negative values, which bytes above 127 become where
        // char is signed.
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // CLI11 reads an empty string from a validator as a pass and any other text as the error
        // to show.
        return digits ? std::string() : "Invalid decimal value: " + text;
    },
    "DECIMAL");

// An address or a length: "0x" and hexadecimal digits that fit 64 bits; "" when it is one,
// else the usage error.
std::string hex_value_error(const std::string& text) {
    // A search from position 0 backwards can match only at the start, so this is a prefix test.
    // Case counts: "0X10" is refused.
    if (text.rfind("0x", 0) != 0) {
        return kInvalidHex;
    }
    try {
        // Called only for its exception; the number itself is dropped.
        korv_utils::hexstr_to_int(text);
        return "";
    } catch (const KorvError&) {
        return text + " is an invalid hexadecimal value";
    }
}

const CLI::Validator kHex([](std::string& text) { return hex_value_error(text); }, "HEX");

// A length: a hexadecimal value, and not zero (the end of a zero length lies below its start).
const CLI::Validator kLength(
    [](std::string& text) -> std::string {
        // The form has to be checked first, because the conversion below throws KorvError on bad
        // text and nothing here catches it.
        if (auto error = hex_value_error(text); !error.empty()) {
            return error;
        }
        return korv_utils::hexstr_to_int(text) == 0 ? "The length must not be 0x0" : "";
    },
    "HEX");

// The efuse address of --efuse_encrypted: "0x" and hexadecimal digits, or decimal digits.
const CLI::Validator kEfuseAddress(
    [](std::string& text) -> std::string {
        if (text.rfind("0x", 0) == 0) {
            return hex_value_error(text);
        }
        return loader::parse_num(text) ? "" : text + " is an invalid efuse address";
    },
    "ADDRESS");

// Hexadecimal bytes (keys, encrypted data). The error names a position, never the text: it
// may be key material.
const CLI::Validator kHexText(
    [](std::string& text) -> std::string {
        try {
            korv_utils::hexstr_to_bytearray(text);
            return "";
        } catch (const KorvError& e) {
            return e.what();
        }
    },
    "HEX");

void add_text(CLI::App& app, const std::string& name, std::string& field, const std::string& help) {
    app.add_option(name, field, help);
}

void add_optional(CLI::App& app, const std::string& name, std::optional<std::string>& field,
                  const std::string& help, const CLI::Validator* check = nullptr) {
    // A callback instead of a direct binding leaves the field empty unless the option is given, so
    // the run can tell "not given" from an empty value. It holds a reference to the field, which
    // must outlive the parse.
    auto* option = app.add_option_function<std::string>(
        name, [&field](const std::string& value) { field = value; }, help);
    if (check != nullptr) {
        option->check(*check);
    }
}

void add_paths_and_keys(CLI::App& app, CmdArgs& a) {
    add_optional(app, "--config_filedir", a.config_filedir, "config filedir");
    add_text(app, "--firmware", a.firmware, "firmware to write");
    add_text(app, "--efusefile", a.efusefile, "efusefile to write");
    add_text(app, "--cpu_id", a.cpu_id, "cpu id");
    app.add_option("--key", a.key, "aes key")->check(kHexText);
    app.add_option("--iv", a.iv, "aes iv")->check(kHexText);
    add_optional(app, "--pk", a.pk, "ecc public key");
    add_text(app, "--sk", a.sk, "ecc private key");
    add_optional(app, "--pk_str", a.pk_str, "ecc public key string");
    add_optional(app, "--sk_str", a.sk_str, "ecc private key string");
}

void add_targets_and_actions(CLI::App& app, CmdArgs& a) {
    app.add_flag("--flash", a.flash, "indicate flash operation");
    app.add_flag("--flash_otp", a.flash_otp, "indicate flash otp operation");
    app.add_option_function<int>(
           "--otpindex", [&a](const int& v) { a.otpindex = v; }, "flash otp index 0/1/2")
        ->check(kDecimal);
    app.add_flag("--lock", a.lock, "indicate flash otp lock");
    app.add_flag("--efuse", a.efuse, "indicate read or write efuse");
    app.add_flag("--erase", a.erase, "indicate erase flash");
    app.add_flag("--build", a.build, "indicate build pack");
    app.add_flag("--read", a.read, "indicate read from flash or efuse");
    app.add_flag("--write", a.write, "indicate write to flash or efuse");
    // Address 0x0 is a valid start or end, so these two take the plain check, while --len below
    // also refuses zero.
    add_optional(app, "--start", a.start, "start address (hex, e.g., 0x1A2B)", &kHex);
    add_optional(app, "--end", a.end, "end address (hex, e.g., 0x1A2C)", &kHex);
    add_optional(app, "--len", a.len, "length (hex, e.g., 0x100)", &kLength);
    add_optional(app, "--file", a.file, "file for reading or writing");
    app.add_flag("--ram", a.ram, "download image to RAM");
    app.add_flag("--reset", a.reset, "reset cpu after download");
    add_optional(app, "--efuse_encrypted", a.efuse_encrypted, "encrypted data to write", &kHexText);
    add_optional(app, "--addr", a.addr, "address to write", &kEfuseAddress);
    app.add_flag("--whole_chip", a.whole_chip, "indicate erase whole flash");
    app.add_flag("--fast-link", a.switches.fast_link,
                 "UART: run at --baudrate once the flash loader runs, not at the boot speed");
    app.add_flag("--skip-unchanged", a.switches.skip_unchanged,
                 "write only the flash sectors whose content differs from the file");
    app.add_flag("--verify-only", a.switches.verify_only,
                 "compare the flash with the files a write would program; write nothing");
}

// Options the program entry handles before the run: listed here so that -h shows every option.
// --report and --events are taken off the command line before parsing (they must see the whole
// run); --version ends the parse.
void add_program_options(CLI::App& app) {
    app.add_option("--report", "write a JSON report of the run to PATH")->type_name("PATH");
    app.add_option("--events",
                   "write every run event as one JSON line to FILE (- for standard output)")
        ->type_name("FILE");
    // The version request leaves the parse as an exception with exit code 0, so parse_command_line
    // handles it like a help request.
    app.set_version_flag("--version", "LoomLine " + config::version(),
                         "print the version and exit");
}

}  // namespace

std::unique_ptr<CLI::App> flash_command_parser_init(CmdArgs& a) {
    // Option defaults reach only options added after they are set, so they come before the first
    // option here.
    auto app = std::make_unique<CLI::App>("flash-command", "LoomLine");
    // An option given twice takes its last value, as scripts that append an override expect.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Set before parsing, so a --chipname on the command line replaces it and leaving the option
    // out keeps it.
    a.chipname = config::default_cmd_chipname();  // "kr310" in the branded edition
    // capture_default_str takes the field's value at this moment for the help text, here "uart",
    // so a default changed later would not show.
    app->add_option("--interface", a.interface, "interface type")->capture_default_str();
    add_optional(*app, "--port", a.port, "serial port to use");
    add_optional(*app, "--chipname", a.chipname, "chip name");
    app->add_option("--baudrate", a.baudrate, "the speed of communicate")
        ->check(kDecimal)
        ->capture_default_str();
    add_text(*app, "--config", a.config, "run config");
    add_paths_and_keys(*app, a);
    add_targets_and_actions(*app, a);
    add_records_options(*app, a.records);
    add_program_options(*app);

    auto* sub = app->add_subcommand("write_flash_files", "Write multiple flash files");
    sub->add_option("files", a.files, "addr1 file1 addr2 file2 ...");
    // Runs only when the sub-command was named, even with no words after it; otherwise `operation`
    // stays empty.
    sub->callback([&a]() { a.operation = "write_flash_files"; });
    // None or one: a command line of options alone is complete.
    app->require_subcommand(0, 1);
    app->footer("Run LoomLine {command} -h for additional help");
    return app;
}

std::string hex_type(const std::string& text) {
    // Tests the prefix only, so "0xZZ" passes here; checking the digits is the work of
    // hex_value_error.
    if (text.rfind("0x", 0) != 0) {
        throw CLI::ValidationError(kInvalidHex);
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> parse_flash_pairs(
    const std::vector<std::string>& words) {
    // An odd count leaves an address without a file, and would take words[i + 1] past the end in
    // the loop below. An empty list passes and gives no pairs.
    if (words.size() % 2 != 0) {
        throw KorvError("Must be pairs of an address and the filename to write there");
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < words.size(); i += 2) {
        // The words 0x0 a.bin 0x2000 b.bin give (0x0, a.bin) and (0x2000, b.bin); the addresses
        // are not checked here.
        pairs.emplace_back(words[i], words[i + 1]);
    }
    return pairs;
}

ParseOutcome parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                std::ostream& err) {
    ParseOutcome outcome;
    auto app = flash_command_parser_init(outcome.args);
    // CLI11 takes the words of a vector from its back, so "--port X" has to go in as "X",
    // "--port".
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as ParseError too, with exit code 0, and should not be
        // preceded by the usage line.
        if (e.get_exit_code() != 0) {
            err << "usage: LoomLine [OPTIONS] [write_flash_files addr1 file1 addr2 file2 ...]\n";
        }
        app->exit(e, out, err);
        // CLI11 has a separate code for each kind of error; all of them become 2 here. After a
        // parse without an exception the status stays empty, which tells the caller to go on with
        // the run.
        outcome.exit_status = e.get_exit_code() == 0 ? 0 : 2;
    }
    return outcome;
}
