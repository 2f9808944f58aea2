// The probe list entry of the J-Link C interface and the stand-in probe's identity, shared by
// the stand-in library and the Commander stand-in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace korvsim_client {

// One entry of the probe list, laid out as the J-Link C interface fills it (264 bytes).
struct JLinkEmuConnectInfo {
    std::uint32_t serial_number;
    std::uint32_t connection;  // 1 USB
    std::uint32_t usb_addr;
    std::uint8_t ip_addr[16];
    int time;
    std::uint64_t time_us;
    std::uint32_t hw_version;
    std::uint8_t mac_addr[6];
    char product[32];
    char nick_name[32];
    char fw_string[112];
    char is_dhcp_assigned_ip;
    char is_dhcp_assigned_ip_is_valid;
    char num_ip_connections;
    char num_ip_connections_is_valid;
    std::uint8_t padding[34];
};
static_assert(sizeof(JLinkEmuConnectInfo) == 264);

// The serial number of the one probe the stand-in offers: KORVSIM_JLINK_SERIAL, else this.
inline constexpr std::uint32_t kDefaultJLinkSerial = 600000001;

inline std::uint32_t standin_jlink_serial() {
    const char* text = std::getenv("KORVSIM_JLINK_SERIAL");
    return text != nullptr && *text != '\0'
               ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
               : kDefaultJLinkSerial;
}

}  // namespace korvsim_client
