// The CK-Link link: opening the probe through the shared driver object, memory access with the
// core halted, and starting a loaded image.
#include "link/kr_cklink_port.h"

#include <memory>

#include "chipsupport/chip_support_module.h"
#include "core/korv_paths.h"
#include "core/korv_utils.h"

namespace ku = korv_utils;
using probebind::CKLinkException;

namespace {

// Register number as the CK-Link driver counts; the J-Link link uses a different number for the
// same register.
constexpr int kRegPc = 32;

// Reads one ID of at most four hexadecimal digits, so the value always fits 16 bits: "0x42BF"
// gives 17087. The digits are checked first because std::stoul would accept a sign, leading blanks
// or trailing text, and would throw on text without digits.
std::optional<std::uint16_t> usb_id(std::string text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text = text.substr(2);
    }
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_cklink_vidpid(
    const std::string& text) {
    // A "|" wins over a ":", which is looked for only when there is no "|". "42bf:b210" is cut at
    // the colon into 0x42bf and 0xb210, while "42bf:1|b210" fails because its first half contains
    // a colon.
    auto cut = text.find('|');
    if (cut == std::string::npos) {
        cut = text.find(':');
    }
    if (cut == std::string::npos) {
        return std::nullopt;
    }
    auto vid = usb_id(text.substr(0, cut));
    auto pid = usb_id(text.substr(cut + 1));
    if (!vid || !pid) {
        return std::nullopt;
    }
    return std::make_pair(*vid, *pid);
}

probebind::CKLinkDriver& shared_cklink_driver(const probebind::CKLinkOptions& options) {
    // Created by the first link that opens and kept for the rest of the process: the driver
    // cannot be unloaded and loaded again cleanly.
    static std::unique_ptr<probebind::CKLink> driver;
    // Options count only in the call that creates the driver. If the constructor throws, the
    // pointer stays empty and the next call tries again.
    if (!driver) {
        driver = std::make_unique<probebind::CKLink>(options);
    }
    return *driver;
}

// Falls back to the shared driver when no source is given. The chip names set here give the
// lookups by _chip_type in set_pc_msp and image_load_addr a starting value.
KorvCKLinkPort::KorvCKLinkPort(Clock& clock, CKLinkDriverSource source)
    : MailboxLink(clock), _source(source ? std::move(source) : shared_cklink_driver) {
    _chip_type = "kr530";
    _chip_name = "kr530";
}

// Safe to call from a destructor since close() swallows driver exceptions. The driver object
// itself lives on, because the link only borrows it.
KorvCKLinkPort::~KorvCKLinkPort() {
    close();
}

// False is the result both for a fresh open and for a link already open; failure shows only as an
// exception. The device text is parsed before a driver is requested, so a bad setting never
// creates the shared object.
bool KorvCKLinkPort::repeat_init(const LinkOpenParams& params) {
    if (_driver != nullptr) {
        return false;
    }
    const auto ids = parse_cklink_vidpid(params.device);
    if (!ids) {
        throw CKLinkException("Error: the CK-Link device setting '" + params.device +
                              "' is not vid|pid");
    }
    ku::printf("SN is ", params.probe_sn);
    take_probe_settings(params, chipsupport::get_chip_module(params.chip_type).cklink_load_cfg);
    probebind::CKLinkOptions options;
    options.dlldir = (ku::app_path() / "utils" / "cklink").string();
    options.vid = ids->first;
    options.pid = ids->second;
    options.sn = params.probe_sn;
    options.arch = 2;
    options.cdi = 0;
    probebind::CKLinkDriver& driver = _source(options);
    driver.open();
    // Set only once open() has returned, so a failed open leaves the link uninitialised and a
    // later call starts over. It is set before the reset, so close() still reaches the driver if
    // the reset throws.
    _driver = &driver;
    if (driver.connected()) {
        driver.reset(probebind::CKLinkReset::hard);
    }
    return false;
}

// Can be repeated: without a driver it does nothing. An error while closing is logged and the
// pointer cleared all the same, so the link can be opened again.
void KorvCKLinkPort::close() {
    if (_driver == nullptr) {
        return;
    }
    try {
        _driver->close();
    } catch (const std::exception& e) {
        ku::printf(e.what());
    }
    _driver = nullptr;
}

// The single way to the driver for the access methods, so that using a closed link throws instead
// of following a null pointer.
probebind::CKLinkDriver& KorvCKLinkPort::driver() const {
    if (_driver == nullptr) {
        throw CKLinkException("Error: Target is not open");
    }
    return *_driver;
}

// The core is resumed whatever its state was before the call. A caller that needs it halted must
// halt after its last memory access, not before.
void KorvCKLinkPort::if_raw_write(std::uint32_t address, const Bytes& data) {
    driver().halt();
    driver().write_memory(address, data);
    driver().resume();
}

Bytes KorvCKLinkPort::if_raw_read(std::uint32_t address, std::size_t count) {
    driver().halt();
    Bytes data = driver().read_memory(address, count);
    driver().resume();
    return data;
}

bool KorvCKLinkPort::halt_cpu() {
    return driver().halt();
}

void KorvCKLinkPort::resume_cpu() {
    driver().resume();
}

// The driver's hard reset takes no delay, so the argument has no effect. The driver's yes or no
// becomes 0 or -1.
int KorvCKLinkPort::reset_cpu(int /*delay_ms*/) {
    return driver().reset(probebind::CKLinkReset::hard) ? 0 : -1;
}

// A failed halt skips the register write and returns false. On chips without
// probe_start_at_run_addr, halting is all that happens; the core runs again through
// after_image_start.
bool KorvCKLinkPort::set_pc_msp(const std::string& /*pc_hex*/, const std::string& /*msp_hex*/) {
    bool ok = driver().halt();
    if (ok && chipsupport::get_chip_module(_chip_type).probe_start_at_run_addr) {
        ok = driver().write_cpu_reg(kRegPc, probe_address(_run_addr));
    }
    return ok;
}

// The flash loader goes where the OpenOCD settings put it; the CK-Link settings' own load
// address is not read by anyone.
std::uint32_t KorvCKLinkPort::image_load_addr() const {
    return probe_address(chipsupport::get_chip_module(_chip_type).openocd_load_cfg.load_addr);
}
