// Frame checks and command dispatch of the simulated flash loader.
#include "sim/flash_loader.h"

#include <algorithm>
#include <array>

#include "sim/boot_rom.h"
#include "sim/sim_chip.h"

namespace korvsim {

namespace {

struct Command {
    std::uint8_t id;
    const char* name;
    FlashLoader::Handler handler;
};

using L = FlashLoader;
constexpr std::array<Command, 43> kCommands{{
    {0x10, "get_boot_info", &L::boot_info},
    {0x20, "change_rate", &L::plain_ok},
    {0x21, "reset", &L::plain_ok},
    {0x22, "clk_set", &L::clk_set},
    {0x23, "opt_finish", &L::opt_finish},
    {0x30, "flash_erase", &L::erase},
    {0x31, "flash_write", &L::write},
    {0x32, "flash_read", &L::read},
    {0x33, "flash_boot", &L::plain_ok},
    {0x34, "flash_xip_read", &L::read},
    {0x35, "flash_switch_bank", &L::switch_bank},
    {0x36, "flash_read_jid", &L::read_jid},
    {0x37, "flash_read_status_reg", &L::read_status},
    {0x38, "flash_write_status_reg", &L::write_status},
    {0x3a, "flash_write_check", &L::write_check},
    {0x3b, "flash_set_para", &L::set_para},
    {0x3c, "flash_chiperase", &L::chip_erase},
    {0x3d, "flash_readSha", &L::read_sha},
    {0x3e, "flash_xip_readSha", &L::xip_read_sha},
    {0x3f, "flash_decompress_write", &L::decompress_write},
    {0xA0, "flash_otp_erase", &L::otp_erase},
    {0xA1, "flash_otp_write", &L::otp_write},
    {0xA2, "flash_otp_read", &L::otp_read},
    {0xA3, "flash_otp_set_para", &L::otp_set_para},
    {0xA4, "flash_otp_get_para", &L::otp_get_para},
    {0xA5, "flash_otp_lock_by_index", &L::otp_lock_by_index},
    {0xA6, "flash_otp_lock_by_addr", &L::otp_lock_by_addr},
    {0xA7, "flash_otp_erase_by_index", &L::otp_erase_by_index},
    {0xA8, "flash_otp_write_by_index", &L::otp_write_by_index},
    {0xA9, "flash_otp_read_by_index", &L::otp_read_by_index},
    {0x40, "efuse_write", &L::efuse_write},
    {0x41, "efuse_read", &L::efuse_read},
    {0x42, "efuse_read_mac", &L::efuse_read_mac},
    {0x43, "efuse_write_mac", &L::efuse_write_mac},
    {0x60, "flash_xip_read_start", &L::xip_start},
    {0x61, "flash_xip_read_finish", &L::xip_finish},
    {0x71, "log_read", &L::log_read},
    {0x80, "efuse_security_write", &L::efuse_security_write},
    {0x81, "efuse_security_read", &L::efuse_security_read},
    {0x90, "ecdh_get_pk", &L::ecdh_get_pk},
    {0x91, "ecdh_chanllenge", &L::ecdh_challenge},
    {0x50, "memory_write", &L::memory_write},
    {0x24, "password", nullptr},
}};

// The kr530's command time-out register: its upper 16 bits hold the time-out in milliseconds.
constexpr std::uint32_t kCommandTimeoutReg = 0x6102DF04;

// The host sends the time-out setting and the memory word write as the boot ROM's frames, with
// 0 in the checksum byte; the chip's loader takes exactly these two without the check.
bool raw_frame(const Bytes& frame) {
    return frame[1] == 0 &&
           ((frame[0] == 0x23 && frame.size() == 8) || (frame[0] == 0x50 && frame.size() == 12));
}

const Command* find_command(std::uint8_t id) {
    for (const auto& command : kCommands) {
        if (command.id == id) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

bool payload_words(const Bytes& payload, std::uint32_t* words, std::size_t count, bool at_least) {
    if (at_least ? payload.size() < 4 * count : payload.size() != 4 * count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = get_le32(payload, 4 * i);
    }
    return true;
}

FlashLoader::FlashLoader(SimChip& chip) : _chip(chip) {}
FlashLoader::~FlashLoader() = default;

std::string FlashLoader::command_name(std::uint8_t id) {
    const Command* command = find_command(id);
    return command ? command->name : "?";
}

SimFlash& FlashLoader::flash() {
    return _chip.flash(_bank);
}

// A read answer is "OK", a 16-bit length and the data, so it never exceeds 0xFFFF bytes of data.
std::uint32_t FlashLoader::read_limit() const {
    return std::min<std::uint32_t>(0xFFFF, _chip.payload_limit() - kFrameAddressLen);
}

Reply FlashLoader::busy_reply(std::uint32_t ms) const {
    if (ms == 0) {
        return ok_reply();
    }
    Reply reply = bytes_reply({'P', 'D'});
    reply.busy_ms = ms;
    reply.after = {'O', 'K'};
    return reply;
}

Reply FlashLoader::handle(const Bytes& frame) {
    if (frame[0] == 0x24) {
        // The host follows every handshake with the password frame, built like the boot ROM's
        // frames without a checksum. The running loader checks it but locks nothing.
        return password_reply(_chip.config().security.password,
                              Bytes(frame.begin() + 4, frame.end()));
    }
    unsigned sum = frame[2] + frame[3];
    for (std::size_t i = 4; i < frame.size(); ++i) {
        sum += frame[i];
    }
    if ((sum & 0xFF) != frame[1] && !raw_frame(frame)) {
        return fail_reply(code::cmd_crc);
    }
    const Command* command = find_command(frame[0]);
    if (command == nullptr || command->handler == nullptr) {
        return fail_reply(code::cmd_id);
    }
    return (this->*(command->handler))(Bytes(frame.begin() + 4, frame.end()));
}

// ID 23 with a time-out word is the time-out setting; without one, opt_finish (no effect).
Reply FlashLoader::opt_finish(const Bytes& p) {
    if (p.size() == 4) {
        _chip.set_frame_timeout_ms(get_le32(p, 0));
    }
    return ok_reply();
}

Reply FlashLoader::memory_write(const Bytes& p) {
    std::uint32_t w[2];
    if (!payload_words(p, w, 2)) {
        return fail_reply(code::memory_write_para);
    }
    _chip.ram_write(w[0], Bytes(p.begin() + 4, p.end()));
    if (w[0] == kCommandTimeoutReg) {
        _chip.set_frame_timeout_ms(w[1] >> 16);
    }
    return ok_reply();
}

}  // namespace korvsim
