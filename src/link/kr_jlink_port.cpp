// The J-Link link: opening the probe, its memory access, and starting a loaded image.
#include "link/kr_jlink_port.h"

#include <filesystem>
#include <fstream>

#include "chipsupport/chip_support_module.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/korv_utils.h"
#include "core/process_runner.h"
#include "core/run_temp_dir.h"
#include "link/jlink_library.h"
#include "link/jlink_serial.h"

namespace fs = std::filesystem;
namespace ku = korv_utils;

namespace {

// Register numbers in the probe library's own counting, passed unchanged to write_register.
constexpr int kRegPc = 15;
constexpr int kRegSp = 13;

// Default for JLinkEnv's run_commander. `args` must hold at least the program name, because its
// first entry is replaced by the full path found. A program that is not found throws, while one
// that runs and fails is reported through its exit code.
CommanderRun run_commander_on_path(const std::string& program,
                                   const std::vector<std::string>& args) {
    const auto path = find_on_search_path(program);
    if (!path) {
        throw KorvError("Error: " + program + " not found on the search path");
    }
    std::vector<std::string> argv = args;
    argv[0] = *path;
    ProcessOutput out = run_process(*path, argv);
    return {out.exit_code, out.out, out.err};
}

// A private folder for the Commander's command file, removed with everything in it.
class ScriptDir {
  public:
    ScriptDir() : _path(make_run_temp_dir(fs::temp_directory_path(), "loom-jlink-")) {}
    ~ScriptDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor; the
        // folder is then left behind.
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    const fs::path& path() const { return _path; }

  private:
    fs::path _path;
};

}  // namespace

KorvJLinkPort::KorvJLinkPort(Clock& clock, JLinkEnv env)
    : MailboxLink(clock), _env(std::move(env)) {
    // Filled in here so that start_with_commander can call it unchecked. An empty open_library is
    // handled later, in repeat_init, so building a link does not load the library.
    if (!_env.run_commander) {
        _env.run_commander = run_commander_on_path;
    }
}

KorvJLinkPort::~KorvJLinkPort() {
    try {
        close();
    } catch (const std::exception&) {
        // Nothing sensible is left to do with a probe that fails while the link goes away.
    }
}

bool KorvJLinkPort::repeat_init(const LinkOpenParams& params) {
    if (_initialised) {
        return false;
    }
    const auto& cfg = chipsupport::get_chip_module(params.chip_type).jlink_load_cfg;
    // The access object survives close(), so opening the same link again reuses the loaded
    // library.
    if (!_access) {
        _access =
            _env.open_library ? _env.open_library() : open_jlink_library(ku::app_path() / "utils");
    }
    // Reading the serial number comes before the probe is opened: a number out of range throws
    // here, and text without a serial number selects the default probe.
    const std::optional<std::uint32_t> serial = jlink_serial_from_port(params.device);
    if (serial) {
        ku::printf(params.device);
    }
    _access->open(serial);
    _access->select_interface(cfg.set_tif);
    _access->connect(std::string(cfg.core_type), params.speed);
    // Set only after the connect succeeded, so an attempt that throws earlier does not pass for an
    // open link.
    _initialised = true;
    take_probe_settings(params, cfg);
    // Kept for commander_args, so that J-Link Commander selects the probe this link opened.
    _serial = serial;
    return false;
}

void KorvJLinkPort::close() {
    if (_initialised) {
        // Cleared before the call, so that if closing throws, the destructor's own close() does
        // not try a second time.
        _initialised = false;
        _access->close();
    }
}

// Sends the full words first and the remaining one to three bytes singly. For 10 bytes, `whole` is
// 8: two words go to `address` and two bytes to `address` + 8. Empty data causes no access.
void KorvJLinkPort::if_raw_write(std::uint32_t address, const Bytes& data) {
    const std::size_t whole = data.size() / 4 * 4;
    if (whole > 0) {
        std::vector<std::uint32_t> words(whole / 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Puts the lowest address into the lowest bits: bytes 78 56 34 12 become 0x12345678.
            // The top byte is widened to unsigned before its shift, because shifted as an int it
            // could reach the sign bit.
            words[i] = static_cast<std::uint32_t>(data[4 * i]) | data[4 * i + 1] << 8 |
                       data[4 * i + 2] << 16 | static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
        }
        _access->write_u32(address, words);
    }
    if (whole < data.size()) {
        _access->write_u8(address + static_cast<std::uint32_t>(whole),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end()));
    }
}

// An unaligned address is read bytewise throughout. Otherwise words come first and bytes finish
// the rest: 6 bytes take one word at `address` and two bytes at `address` + 4. The result may be
// shorter than `count` when the probe delivers less.
Bytes KorvJLinkPort::if_raw_read(std::uint32_t address, std::size_t count) {
    if (address % 4 != 0) {
        return _access->read_u8(address, count);
    }
    Bytes out;
    const std::size_t words = count / 4;
    for (std::uint32_t word :
         words > 0 ? _access->read_u32(address, words) : std::vector<std::uint32_t>{}) {
        // Unpacks the lowest byte first, the reverse of the packing in if_raw_write.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    // The tail is read only when all words arrived. After a short word read, the bytes returned
    // stay an unbroken run from `address`, without a gap before the tail.
    if (out.size() == words * 4 && count % 4 != 0) {
        Bytes tail = _access->read_u8(address + static_cast<std::uint32_t>(out.size()), count % 4);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
}

// The result of halt() is ignored on purpose of the second query: only the state read back
// afterwards decides. A core already halted gets no further halt request.
bool KorvJLinkPort::halt_cpu() {
    if (!_access->is_halted()) {
        _access->halt();
    }
    if (_access->is_halted()) {
        return true;
    }
    ku::printf("couldn't halt cpu");
    return false;
}

// Pulses the reset pin low and high, then resets through the probe, which leaves the core running.
// Failure does not show in the result, which is 0 whenever the method returns; a refused reset
// throws instead.
int KorvJLinkPort::reset_cpu(int delay_ms) {
    _access->set_reset_pin(false);
    _access->set_reset_pin(true);
    _access->reset(delay_ms);
    return 0;
}

// Halts first, then takes one of two ways. Chips with probe_start_at_run_addr go through J-Link
// Commander with _run_addr, and both arguments are ignored. The others get entry and stack written
// and are started here, so unlike the CK-Link link the caller has nothing to resume.
bool KorvJLinkPort::set_pc_msp(const std::string& pc_hex, const std::string& msp_hex) {
    if (!halt_cpu()) {
        return false;
    }
    if (chipsupport::get_chip_module(_chip_type).probe_start_at_run_addr) {
        return start_with_commander();
    }
    _access->write_register(kRegPc, probe_address(pc_hex));
    _access->write_register(kRegSp, probe_address(msp_hex));
    _access->go();
    return true;
}

// Uses the chip's J-Link settings, whereas the CK-Link link takes this address from the OpenOCD
// ones.
std::uint32_t KorvJLinkPort::image_load_addr() const {
    return probe_address(chipsupport::get_chip_module(_chip_type).jlink_load_cfg.load_addr);
}

void KorvJLinkPort::after_image_start() {
    // Leaves 10 ms between the start of the image and the closing of the link.
    _clock.sleep_ms(10);
    if_close();
}

// The command file goes into a private folder rather than the working directory, so that a
// user's own jlink.cmd there is never overwritten or deleted.
bool KorvJLinkPort::start_with_commander() {
    // Must live until the Commander has finished, because its destructor deletes the command file.
    ScriptDir dir;
    const fs::path script = dir.path() / "jlink.cmd";
    const std::string text = "h\r\nSetPC " + _run_addr + "\r\nexit";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // Commander reads it. Binary mode keeps the line ends as written.
    std::ofstream(script, std::ios::binary) << text;
    ku::printf(text);
    const std::vector<std::string> args = commander_args(script.string());
    std::string shown;
    for (const auto& arg : args) {
        shown += (shown.empty() ? "" : " ") + arg;
    }
    ku::printf(shown);
    const CommanderRun run = _env.run_commander("JLinkExe", args);
    ku::printf(run.out);
    ku::printf(run.err);
    // Only the exit code decides; the output was logged before, so a failed run can still be
    // understood from the log.
    return run.exit_code == 0;
}

// The first entry is the program name, which run_commander_on_path replaces with the full path.
// Without a stored serial number the selection option is left out, matching the default probe
// opened in repeat_init. The interface is fixed to JTAG here and does not follow set_tif.
std::vector<std::string> KorvJLinkPort::commander_args(const std::string& script) const {
    std::vector<std::string> args{"JLinkExe", "-device", "RISC-V", "-Speed",
                                  std::to_string(_speed)};
    if (_serial) {
        args.insert(args.end(), {"-SelectEmuBySN", std::to_string(*_serial)});
    }
    args.insert(args.end(), {"-IF", "JTAG", "-jtagconf", "-1,-1", "-autoconnect", "1",
                             "-CommanderScript", script});
    return args;
}
