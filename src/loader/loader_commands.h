// The flash loader's command table: names, IDs, and which commands answer with data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace loader {

struct LoaderCommand {
    std::string_view name;
    std::uint8_t id;
    bool response;  // the name is one whose answer is read as "OK", 16-bit length, data
};

// The whole command set of the flash loader, including commands no operation sends.
inline constexpr LoaderCommand kLoaderCommands[] = {
    {"change_rate", 0x20, false},
    {"reset", 0x21, false},
    {"clk_set", 0x22, false},
    {"opt_finish", 0x23, false},
    {"flash_erase", 0x30, false},
    {"flash_write", 0x31, false},
    {"flash_read", 0x32, true},
    {"flash_boot", 0x33, false},
    {"flash_xip_read", 0x34, true},
    {"flash_switch_bank", 0x35, false},
    {"flash_read_jid", 0x36, true},
    {"flash_read_status_reg", 0x37, true},
    {"flash_write_status_reg", 0x38, false},
    {"flash_write_check", 0x3a, false},
    {"flash_set_para", 0x3b, false},
    {"flash_chiperase", 0x3c, false},
    {"flash_readSha", 0x3d, true},
    {"flash_xip_readSha", 0x3e, true},
    {"flash_decompress_write", 0x3f, false},
    {"flash_otp_erase", 0xa0, false},
    {"flash_otp_write", 0xa1, false},
    {"flash_otp_read", 0xa2, true},
    {"flash_otp_set_para", 0xa3, false},
    {"flash_otp_get_para", 0xa4, true},
    {"flash_otp_lock_by_index", 0xa5, false},
    {"flash_otp_lock_by_addr", 0xa6, false},
    {"flash_otp_erase_by_index", 0xa7, false},
    {"flash_otp_write_by_index", 0xa8, false},
    {"flash_otp_read_by_index", 0xa9, false},
    {"efuse_write", 0x40, false},
    {"efuse_read", 0x41, true},
    {"efuse_read_mac", 0x42, true},
    {"efuse_write_mac", 0x43, false},
    {"flash_xip_read_start", 0x60, false},
    {"flash_xip_read_finish", 0x61, false},
    {"log_read", 0x71, true},
    {"efuse_security_write", 0x80, false},
    {"efuse_security_read", 0x81, true},
    {"ecdh_get_pk", 0x90, true},
    {"ecdh_chanllenge", 0x91, true},
};

constexpr std::optional<LoaderCommand> find_command(std::string_view name) {
    for (const auto& c : kLoaderCommands) {
        if (c.name == name) {
            return c;
        }
    }
    return std::nullopt;
}

// Names whose answer is read as a response with data; any other name reads an acknowledgement.
// The by-index OTP operations exchange their commands under the by-address names, so only the
// read among them gets a response.
constexpr bool is_response_command(std::string_view name) {
    auto c = find_command(name);
    return c && c->response;
}

// The ID of a command of the table; throws std::logic_error for a name it does not hold.
std::uint8_t command_id(const std::string& name);

// Command frame: ID, checksum (low 8 bits of the sum of the length bytes and the payload),
// payload length (16-bit little-endian), payload.
Bytes build_frame(std::uint8_t id, const Bytes& payload);

}  // namespace loader
