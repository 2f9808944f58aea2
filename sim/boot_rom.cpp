// Command dispatch of the simulated boot ROM.
#include "sim/boot_rom.h"

#include <algorithm>
#include <map>

#include "sim/sim_chip.h"

namespace korvsim {

namespace {

// The soft-reset register the kr420 start sequence writes, and the run request it holds.
constexpr std::uint32_t kResetReg = 0x40000018;
// The host puts the run request here with an ordinary memory write before it writes the reset
// register; memory_write reads it back at that moment.
constexpr std::uint32_t kRunMagicAddr = 0x4000F100;
constexpr std::uint32_t kRunMagic = 0x4E424845;

// Holds names for commands that handle refuses as well, such as 0x13 and 0x1B. The map is built
// once, on the first call.
const std::map<std::uint8_t, std::string>& rom_names() {
    static const std::map<std::uint8_t, std::string> names{
        {0x05, "get_chip_id"},      {0x10, "get_boot_info"},     {0x11, "load_boot_header"},
        {0x12, "load_publick_key"}, {0x13, "load_publick_key2"}, {0x14, "load_signature"},
        {0x15, "load_signature2"},  {0x16, "load_aes_iv"},       {0x17, "load_seg_header"},
        {0x18, "load_seg_data"},    {0x19, "check_image"},       {0x1A, "run_image"},
        {0x1B, "load_sha384_p2"},   {0x20, "change_rate"},       {0x21, "reset"},
        {0x23, "set_timeout"},      {0x24, "password"},          {0x50, "memory_write"},
        {0x51, "memory_read"},
    };
    return names;
}

}  // namespace

// Shared with the ISP receiver in Boot2Isp. An empty expected password means the chip has none,
// and then whatever is given is accepted.
Reply password_reply(const Bytes& expected, const Bytes& given) {
    return expected.empty() || given == expected ? ok_reply() : fail_reply(code::password_error);
}

std::string BootRom::command_name(std::uint8_t id) {
    auto it = rom_names().find(id);
    return it == rom_names().end() ? "?" : it->second;
}

// After this a chip with a password wants it again, and an image that was already checked has to
// be loaded anew.
void BootRom::reset() {
    _image.clear();
    _unlocked = false;
}

Bytes BootRom::boot_info() const {
    const ChipConfig& config = _chip.config();
    const ChipTraits& traits = _chip.traits();
    Bytes info(24, 0);
    std::uint32_t version = config.revision == "a1" ? traits.version_a1 : traits.version_a0;
    for (int i = 0; i < 4; ++i) {
        // The version goes in with its highest byte first, unlike the little-endian words below:
        // 0x01020304 becomes 01 02 03 04.
        info[i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
    }
    info[4] = static_cast<std::uint8_t>(config.security.sign_type);
    info[5] = static_cast<std::uint8_t>(config.security.encrypt_type);
    const Bytes& mac = _chip.efuse().mac();
    if (traits.chip_id_8_bytes) {
        std::copy_n(mac.begin(), std::min<std::size_t>(mac.size(), 8), info.begin() + 16);
    } else {
        // Shown by the host in reverse byte order, so that it reads like the MAC address.
        for (std::size_t i = 0; i < 6 && i < mac.size(); ++i) {
            // Fills bytes 17 down to 12: mac[0] lands at 17 and mac[5] at 12. A shorter MAC leaves
            // zeros at the low end.
            info[17 - i] = mac[i];
        }
    }
    // The flash pin setting sits in a different word and bit position for each chip family. Pin 3
    // on a kr530 gives 3 << 14 = 0xC000 in the word at byte 8.
    std::uint32_t pin = config.flash_pin;
    if (traits.name == "kr530mx") {
        put_le32(info, 20, (pin & 0x3F) << 5);
    } else if (traits.name == "kr530" || traits.name == "kr532rt") {
        put_le32(info, 8, (pin & 0x3F) << 14);
    } else if (traits.name == "kr420e" && pin != 0) {
        // Pins 1 to 4 map to swap 0 to 3, pins 5 to 8 to the same swaps with the reverse bit set.
        // Pin 6 gives reverse 1 and swap 1, so the word is 0x24400000. Pin 0 leaves the word zero.
        std::uint32_t reverse = pin >= 5 ? 1 : 0;
        std::uint32_t swap = (pin - (reverse ? 5 : 1)) & 0x3;
        put_le32(info, 12, (1u << 26) | (reverse << 29) | (swap << 22));
    }
    return info;
}

// The frame must hold at least its 4 header bytes, since the payload is cut off behind them. Of
// the header, just the id is looked at here.
Reply BootRom::handle(const Bytes& frame) {
    std::uint8_t id = frame[0];
    Bytes payload(frame.begin() + 4, frame.end());
    // The password command comes before the lock check; otherwise a locked chip could not be
    // unlocked.
    if (id == 0x24) {
        return password(payload);
    }
    if (!_chip.config().security.password.empty() && !_unlocked) {
        return fail_reply(code::password_need);
    }
    switch (id) {
        case 0x05: {
            Bytes info = boot_info();
            // Cuts the id from where boot_info put it: 8 bytes from offset 16, or 6 bytes from
            // offset 12.
            auto first = info.begin() + (_chip.traits().chip_id_8_bytes ? 16 : 12);
            return data_reply(Bytes(first, first + (_chip.traits().chip_id_8_bytes ? 8 : 6)));
        }
        case 0x10:
            return data_reply(boot_info());
        case 0x11:
            return _image.load_header(payload);
        case 0x12:
            return _image.load_public_key(payload);
        case 0x14:
            return _image.load_signature(payload);
        case 0x16:
            return _image.load_aes_iv(payload);
        case 0x17:
            return _image.load_segment_header(payload);
        case 0x18:
            return _image.load_segment_data(payload);
        case 0x19:
            return _image.check();
        case 0x1A:
            // Only an image that passed check_image may run; a load that stopped earlier is
            // refused and stays as it is.
            if (!_image.checked()) {
                return fail_reply(code::halfbaked);
            }
            _chip.enter_flash_loader();
            return ok_reply();
        case 0x20:
        case 0x23:
            // Only the length is checked, 8 bytes for change_rate and 4 for set_timeout; the
            // values have no effect here.
            return payload.size() == (id == 0x20 ? 8u : 4u) ? ok_reply()
                                                            : fail_reply(code::cmd_len);
        case 0x21:
            // Drops the image but keeps _unlocked, so the password need not be sent again after
            // this command.
            _image.clear();
            return ok_reply();
        case 0x50:
            return memory_write(payload);
        case 0x51:
            return memory_read(payload);
        default:
            // The second key, the second signature and the 384-bit variant are not simulated.
            return fail_reply(code::cmd_id);
    }
}

Reply BootRom::password(const Bytes& payload) {
    Reply reply = password_reply(_chip.config().security.password, payload);
    // Once unlocked, a later wrong password is answered with an error but does not lock the ROM
    // again; reset() does that.
    _unlocked = _unlocked || reply.now == ok_reply().now;
    return reply;
}

Reply BootRom::memory_write(const Bytes& payload) {
    if (payload.size() != 8) {
        return fail_reply(code::memory_write_para);
    }
    std::uint32_t addr = get_le32(payload, 0);
    std::uint32_t value = get_le32(payload, 4);
    // The write happens before the register test, so a reset request is stored like any other
    // word.
    _chip.ram_write(addr, Bytes(payload.begin() + 4, payload.end()));
    if (addr != kResetReg || value != 2) {
        return ok_reply();
    }
    // A soft reset: the ROM runs the checked image when the run request is in place, and
    // answers nothing either way.
    bool run = _image.checked() && get_le32(_chip.ram_read(kRunMagicAddr, 4), 0) == kRunMagic;
    // Must come after run is worked out, because clearing makes checked() false. The image is
    // dropped even when the run request is absent, so a second reset needs a new load.
    _image.clear();
    if (run) {
        _chip.enter_flash_loader();
    }
    return no_reply();
}

Reply BootRom::memory_read(const Bytes& payload) {
    if (payload.size() != 8) {
        return fail_reply(code::memory_read_para);
    }
    std::uint32_t len = get_le32(payload, 4);
    // The length is limited before the read, so one request returns at most 4096 bytes. The
    // payload holds the address first, then the length.
    if (len > 4096) {
        return fail_reply(code::memory_read_addr);
    }
    return data_reply(_chip.ram_read(get_le32(payload, 0), len));
}

}  // namespace korvsim
