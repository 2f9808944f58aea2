// The values in which the chip classes of the loader driver differ, one constexpr record per
// chip class, so that the chips compare at a glance. Behaviour that differs is a virtual hook.
#pragma once

namespace loader {

struct ChipTraits {
    int mac_len = 6;            // MAC address bytes in the efuse
    int default_flash_pin = 0;  // flash pin when the loader configuration leaves it empty
    int isp_load_function = 2;  // how step 2 brings the loader up in ISP mode
    // Chip ID from the boot information: false: bytes 17..12 reversed (6 bytes); true: bytes
    // 16..23 in stored order (8 bytes).
    bool chip_id_8_bytes = false;
    // Erase answers wait with the erase time-out (true) or the default receive time-out.
    bool erase_wait_uses_erase_timeout = true;
    bool isp_handshake_timeout = false;         // the handshake uses the ISP handshake time-out
    bool isp_boot_speed_is_load_speed = false;  // in ISP mode the boot ROM runs at load speed
    bool reset_in_isp_mode = false;             // step 9 resets in ISP mode even without "reset"
    bool decompress_write_allowed = true;       // the loader takes xz streams
    bool sign_loader_in_step1 = false;  // secure runs sign/encrypt the loader before the link
    bool efuse_secure_channel = true;   // efuse traffic goes over the ECDH channel
};

inline constexpr ChipTraits kBaseTraits{};

inline constexpr ChipTraits kKR310Traits{
    .default_flash_pin = 255,
    .isp_load_function = 1,
    .erase_wait_uses_erase_timeout = false,
    .isp_boot_speed_is_load_speed = true,
    .sign_loader_in_step1 = true,
    .efuse_secure_channel = false,
};

inline constexpr ChipTraits kKR420Traits{
    .mac_len = 8,
    .default_flash_pin = 255,
    .isp_load_function = 0,
    .chip_id_8_bytes = true,
    .erase_wait_uses_erase_timeout = false,
    .isp_handshake_timeout = true,
    .reset_in_isp_mode = true,
    .decompress_write_allowed = false,
    .sign_loader_in_step1 = true,
    .efuse_secure_channel = false,
};

inline constexpr ChipTraits kKR420ETraits{
    .mac_len = 8,
    .chip_id_8_bytes = true,
    .erase_wait_uses_erase_timeout = false,
    .isp_handshake_timeout = true,
    .reset_in_isp_mode = true,
};

inline constexpr ChipTraits kKR530Traits{};

}  // namespace loader

using loader::ChipTraits;
