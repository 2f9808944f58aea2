// Option tables of korvsim and their translation into a chip configuration.
#include "sim/korvsim_cli.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/korv_error.h"
#include "sim/sim_crypto.h"

namespace korvsim {

namespace {

// Reads the whole file in binary mode, so nothing is translated and the same helper serves PEM
// text, raw efuse content and segment data. The word in `what` goes into the error and tells the
// user which option named the unreadable file.
std::string read_text(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw KorvError(std::string("cannot read the ") + what + " file " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns the empty result of parse_hex into an error for the user. Empty text counts as bad hex
// too, so a caller with an optional value has to test for emptiness first, as flash_config does
// for the OTP parameters.
Bytes hex_option(const std::string& text, const char* what) {
    auto bytes = parse_hex(text);
    if (!bytes) {
        throw KorvError(std::string(what) + " is not hexadecimal: " + text);
    }
    return *bytes;
}

// Hex text in a key file; white space around it is allowed.
Bytes hex_file(const std::string& path, const char* what) {
    std::string text;
    // White space is dropped wherever it stands, also between digits, so a key split into groups
    // or lines still reads as one run: "00 11" and "22" on the next line become "001122".
    for (char c : read_text(path, what)) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // above 0x7F can have.
        if (!std::isspace(static_cast<unsigned char>(c))) {
            text += c;
        }
    }
    return hex_option(text, what);
}

FlashConfig flash_config(const std::string& file, const std::string& jedec,
                         const std::string& valid, const std::string& otp_param) {
    Bytes id = hex_option(jedec, "JEDEC ID");
    Bytes valid_byte = hex_option(valid, "JEDEC validity byte");
    // parse_hex accepts any even number of digits, so this test is what makes the indexing below
    // valid.
    if (id.size() != 3 || valid_byte.size() != 1) {
        throw KorvError("a JEDEC ID is 3 bytes (6 hex digits), its validity byte 1 byte");
    }
    FlashConfig config;
    // The first byte of the text becomes the highest: "c84016" gives 0xC84016, and read_jid sends
    // the bytes out again in that order.
    config.jedec_id = static_cast<std::uint32_t>(id[0] << 16 | id[1] << 8 | id[2]);
    config.id_valid = valid_byte[0];
    config.file = file;
    // The empty case is split off because parse_hex refuses empty text; without it, leaving out
    // --otp-param would be an error.
    config.otp_param = otp_param.empty() ? Bytes() : hex_option(otp_param, "OTP parameters");
    return config;
}

// Key files are read and checked while the configuration is built, so a bad one stops the program
// before the pty server exists instead of failing in the middle of a session.
void add_security(ChipConfig& config, const ServeArgs& args) {
    SecurityConfig& security = config.security;
    security.sign_type = args.sign_type;
    security.encrypt_type = args.encrypt_type;
    if (!args.aes_key_file.empty()) {
        security.aes_key = hex_file(args.aes_key_file, "AES key");
    }
    // hex_file throws on a file without digits, so an empty key here means that the option was
    // left out. The reverse, a key with encrypt type 0, is accepted.
    if (args.encrypt_type != 0 && security.aes_key.empty()) {
        throw KorvError("--encrypt-type needs --aes-key-file");
    }
    if (!args.image_pubkey_file.empty()) {
        auto xy = public_xy_from_pem(read_text(args.image_pubkey_file, "image public key"));
        if (!xy) {
            throw KorvError("the image public key file holds no P-256 key");
        }
        security.image_pubkey = *xy;
    }
    if (!args.root_key_file.empty()) {
        security.root_key_pem = read_text(args.root_key_file, "root key");
        // The parsed key is dropped after this test. The configuration keeps the PEM text, which
        // ecdh_challenge parses again when it has to sign.
        if (!EcKey::from_pem(security.root_key_pem)) {
            throw KorvError("the root key file holds no P-256 private key");
        }
    }
    if (!args.password_file.empty()) {
        security.password = hex_file(args.password_file, "password");
    }
}

}  // namespace

// Accepts an optional "0x" and then an even, non-zero number of digits of either case. The prefix
// is lower case only, and "0x" alone is refused since no digits are left.
std::optional<Bytes> parse_hex(const std::string& text) {
    std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    if (digits.empty() || digits.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        // from_chars stops at the first character that is no digit and still reports success, so
        // the end pointer has to be checked too: for "1g" it yields 1 with one character unread.
        if (ec != std::errc() || end != digits.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(byte);
    }
    return out;
}

// A number without "0x" is decimal even with leading zeros, so "010" is ten. Signs, spaces and
// trailing characters are refused, and so is a value above 32 bits such as "4294967296", for which
// from_chars reports an error.
std::optional<std::uint32_t> parse_number(const std::string& text) {
    bool hex = text.rfind("0x", 0) == 0;
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (ec != std::errc() || end != last || first == last) {
        return std::nullopt;
    }
    return value;
}

// CLI11 keeps references to the fields of `a` and fills them during parse, so `a` has to outlive
// the app's parsing. A field whose option is not given keeps its initializer from ServeArgs;
// capture_default_str puts that value into the help text.
void add_serve_options(CLI::App& app, ServeArgs& a) {
    // Not marked as required, because the same app also parses "korvsim mkimage", which needs no
    // link. main checks for it once it knows that no sub-command was given.
    app.add_option("--link", a.serve.link, "Symlink to create to the pty (the port to open)");
    app.add_option("--chip", a.chip, "Chip type: kr310 kr420 kr420e kr530 kr530mx kr532rt")
        ->capture_default_str();
    app.add_option("--revision", a.revision, "Chip revision a0 or a1")->capture_default_str();
    app.add_option("--flash-file", a.flash_file, "Backing file of the flash (created, 0xFF)");
    app.add_option("--jedec-id", a.jedec_id, "Flash JEDEC ID, 6 hex digits")->capture_default_str();
    app.add_option("--jedec-valid", a.jedec_valid, "Validity byte after the JEDEC ID, hex")
        ->capture_default_str();
    app.add_option("--otp-param", a.otp_param, "Flash OTP parameter record, 24 hex digits");
    app.add_option("--flash2-file", a.flash2_file, "Backing file of a second flash (kr530 family)");
    app.add_option("--flash2-jedec-id", a.flash2_jedec_id, "JEDEC ID of a second flash");
    app.add_option("--mac", a.mac, "MAC address in hex (6 bytes, 8 on kr420/kr420e)");
    app.add_option("--efuse-file", a.efuse_file, "Initial efuse content (up to 512 bytes)");
    app.add_option("--flash-pin", a.flash_pin, "Flash pin setting in the boot information");
    app.add_option("--sign-type", a.sign_type, "Efuse sign type (0 none, 1 signed)");
    app.add_option("--encrypt-type", a.encrypt_type, "Efuse encrypt type (0 none, 1 AES)");
    app.add_option("--aes-key-file", a.aes_key_file, "File with the image AES key in hex");
    app.add_option("--image-pubkey-file", a.image_pubkey_file,
                   "PEM key whose public half alone may sign images");
    app.add_option("--root-key-file", a.root_key_file, "PEM P-256 key signing the ECDH challenge");
    app.add_option("--password-file", a.password_file, "File with the boot ROM password in hex");
    app.add_option("--erase-ms-per-sector", a.erase_ms_per_sector, "Erase time per 4 KiB sector");
    app.add_option("--chip-erase-ms", a.chip_erase_ms, "Chip erase time");
    app.add_option("--pending-interval-ms", a.pending_interval_ms, "Gap between \"PD\" answers")
        ->capture_default_str();
    // Bound to an optional, so that "not given" stays distinct from every number and the chip's
    // own limit can apply.
    app.add_option("--max-payload", a.max_payload,
                   "Longest frame payload accepted (default: the chip's loader frame less 4)");
    app.add_flag("--firmware-isp", a.firmware_isp,
                 "Start a firmware with ISP support (console: ispboot if, reboot)");
    app.add_option("--isp-speed", a.isp_speed, "Line rate of that console and the ISP handshake")
        ->capture_default_str();
    app.add_flag("--usb-bridge", a.usb_bridge,
                 "A USB bridge drives reset and boot pin on its in-band commands");
    app.add_flag("--keep-loader", a.serve.keep_loader,
                 "Do not reset when the host closes the port");
    app.add_flag("--baud-limit", a.serve.baud_limit, "Pace bytes at the host's line rate");
    app.add_option("--debug-socket", a.serve.debug_socket,
                   "Unix socket of the debug port (memory access, halt, reset, registers)");
    // The range check applies to values from the command line. serve takes a negative port as "no
    // JTAG port", a value that the user therefore cannot enter, and its cast to 16 bits loses
    // nothing.
    app.add_option("--jtag-port", a.serve.jtag_port,
                   "TCP port on 127.0.0.1 of the JTAG port (remote_bitbang; 0: any free port, "
                   "printed as \"JTAG <port>\" before READY)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--log", a.log_file, "Write one JSON line per frame in and out");
    app.add_flag("--exit-with-parent", a.exit_with_parent,
                 "End when the program that started korvsim ends, however it ends");
    // The texts are stored unparsed; make_faults checks them later, so a bad fault ends the
    // program with status 1 and not as a usage error with status 2.
    app.add_option("--fault", a.faults,
                   "refuse:NAME:COUNT:CODE silent:NAME digest:NAME drop:NAME:INDEX "
                   "flip:NAME:INDEX slow:NAME:MS weak:NAME:BIT (repeatable)");
}

// The required options bind only when the sub-command is used, so serving a chip does not ask for
// --output.
void add_mkimage_options(CLI::App& command, MkimageArgs& a) {
    command.add_option("--chip", a.chip, "Chip type")->required();
    command.add_option("-o,--output", a.output, "Image file to write")->required();
    command.add_option("--segment", a.segments,
                       "ADDR=FILE: a segment loaded at ADDR (repeatable); none gives an idle loop");
    command.add_option("--entry", a.entry, "Entry address (default: first segment)");
    command.add_flag("--crc-ignore", a.crc_ignore, "Set crc_ignore in the boot header");
    command.add_flag("--hash-ignore", a.hash_ignore, "Set hash_ignore in the boot header");
}

// Besides copying values this reads the efuse and key files, so it can throw at several points.
// The result holds the contents of those files, while the flash backing files are passed on by
// name.
ChipConfig make_chip_config(const ServeArgs& args) {
    ChipConfig config;
    config.chip = args.chip;
    config.revision = args.revision;
    config.flash = flash_config(args.flash_file, args.jedec_id, args.jedec_valid, args.otp_param);
    // Either option alone brings a second flash. Its JEDEC ID falls back to that of the first, so
    // --flash2-file by itself gives two flashes with the ID c84016 by default; validity byte and
    // OTP parameters are shared in both cases.
    if (!args.flash2_jedec_id.empty() || !args.flash2_file.empty()) {
        config.flash2 = flash_config(
            args.flash2_file, args.flash2_jedec_id.empty() ? args.jedec_id : args.flash2_jedec_id,
            args.jedec_valid, args.otp_param);
    }
    if (!args.mac.empty()) {
        config.mac = hex_option(args.mac, "MAC address");
    }
    if (!args.efuse_file.empty()) {
        // Raw bytes, unlike the key files, which hold hex text.
        std::string text = read_text(args.efuse_file, "efuse");
        config.efuse.assign(text.begin(), text.end());
    }
    config.flash_pin = args.flash_pin;
    add_security(config, args);
    config.erase_ms_per_sector = args.erase_ms_per_sector;
    config.chip_erase_ms = args.chip_erase_ms;
    config.pending_interval_ms = args.pending_interval_ms;
    config.max_payload = args.max_payload;
    config.firmware_isp = args.firmware_isp;
    config.isp_speed = args.isp_speed;
    config.usb_bridge = args.usb_bridge;
    return config;
}

// Keeps the order of the command line and stops at the first text that parse_fault refuses, with
// the message it left in `error`.
std::vector<Fault> make_faults(const ServeArgs& args) {
    std::vector<Fault> faults;
    for (const auto& text : args.faults) {
        std::string error;
        auto fault = parse_fault(text, error);
        if (!fault) {
            throw KorvError(error);
        }
        faults.push_back(*fault);
    }
    return faults;
}

ImageSpec make_image_spec(const MkimageArgs& args) {
    ImageSpec spec;
    spec.chip = args.chip;
    spec.crc_ignore = args.crc_ignore;
    spec.hash_ignore = args.hash_ignore;
    for (const auto& text : args.segments) {
        auto eq = text.find('=');
        auto addr = parse_number(text.substr(0, eq));
        // Both tests are needed: without a '=', substr(0, npos) returns the whole text, so a lone
        // "0x1000" would pass as an address. They also have to come before the path is cut out,
        // since npos + 1 wraps to 0 and the address would be opened as a file.
        if (eq == std::string::npos || !addr) {
            throw KorvError("segment '" + text + "' is not ADDR=FILE");
        }
        // The split is at the first '=', so the path may contain further ones.
        std::string data = read_text(text.substr(eq + 1), "segment");
        spec.segments.push_back({*addr, Bytes(data.begin(), data.end())});
    }
    // Without segments the image is an idle loop at the loader's load address, entered 8 bytes in.
    // With segments the entry is the start of the first one given, which need not be the lowest.
    if (spec.segments.empty()) {
        spec.segments.push_back({kLoaderLoadAddr, idle_loop_code(kLoaderLoadAddr, 0x22020000)});
        spec.entry = kLoaderLoadAddr + 8;
        spec.probe_start_words = true;
    } else {
        spec.entry = spec.segments.front().dest;
    }
    // Comes last so that it overrides either default above.
    if (!args.entry.empty()) {
        auto entry = parse_number(args.entry);
        if (!entry) {
            throw KorvError("entry address is not a number: " + args.entry);
        }
        spec.entry = *entry;
    }
    return spec;
}

void write_file_atomically(const std::string& path, const Bytes& data) {
    std::filesystem::path target(path);
    // A bare file name has an empty parent path, for which there is no directory to create.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path());
    }
    // The temporary file sits next to the target because a rename cannot cross file systems.
    std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // One check covers opening, writing and flushing, since a stream that has failed stays
        // failed. The enclosing block closes the file before the rename below.
        if (!out.flush()) {
            throw KorvError("cannot write " + temp);
        }
    }
    std::filesystem::rename(temp, target);
}

}  // namespace korvsim
