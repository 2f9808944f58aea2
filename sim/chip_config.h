// Everything a simulated chip is configured with: chip type and revision, flash parts, timing,
// efuse content and security settings. Filled by korvsim's options or directly by tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace korvsim {

struct FlashConfig {
    std::uint32_t jedec_id = 0xC84016;  // manufacturer, type, capacity (2^capacity bytes)
    std::uint8_t id_valid = 0x00;       // validity byte sent after the JEDEC ID
    std::string file;                   // backing file; empty keeps the flash in memory
    // OTP parameter record (12 bytes, little-endian 96-bit); empty selects the default layout.
    Bytes otp_param;
};

struct SecurityConfig {
    int sign_type = 0;     // efuse sign setting reported in the boot information
    int encrypt_type = 0;  // efuse encryption setting reported in the boot information
    Bytes aes_key;         // image decryption key: 16, 24 or 32 bytes; required when encrypting
    // X||Y (64 bytes) of the only key allowed to sign images; empty accepts any signing key.
    Bytes image_pubkey;
    // PEM text of the P-256 root private key that signs the ECDH challenge.
    std::string root_key_pem;
    Bytes password;  // boot ROM password; empty means none is needed
};

struct ChipConfig {
    std::string chip = "kr310";
    std::string revision = "a0";
    FlashConfig flash;
    std::optional<FlashConfig> flash2;                             // kr530 family only
    Bytes mac = {0xC8, 0x43, 0x57, 0x12, 0x34, 0x56, 0x78, 0x9A};  // first mac_len bytes used
    Bytes efuse;                  // initial efuse content (up to 512 bytes, rest zero)
    std::uint32_t flash_pin = 0;  // pin setting reported in the boot information
    SecurityConfig security;
    std::uint32_t erase_ms_per_sector = 0;    // simulated erase time per 4 KiB sector
    std::uint32_t chip_erase_ms = 0;          // simulated chip erase time
    std::uint32_t pending_interval_ms = 500;  // "PD" repeated this often while erasing
    // Longest frame payload taken on the UART; by default the chip's loader frame less the
    // 4 header bytes.
    std::optional<std::uint32_t> max_payload;
    std::uint32_t frame_timeout_ms = 1000;  // a frame left incomplete this long is dropped
    // The flash holds a firmware with ISP support: start-up runs it, and its console restarts
    // it into the boot firmware's ISP receiver.
    bool firmware_isp = false;
    std::uint32_t isp_speed = 2000000;  // line rate of that console and of the ISP handshake
    // A USB bridge drives reset and boot pin on in-band commands; start-up runs the firmware.
    bool usb_bridge = false;
};

}  // namespace korvsim
