// The kr420 chip support module: layout A plus boot2 fields, probe set B, pre-run frames.
#include "chipsupport/kr420/kr420_module.h"

#include "chipsupport/probe_sets.h"
#include "core/korv_utils.h"

namespace chipsupport::kr420 {

Bytes img_load_create_predata_before_run_img() {
    // memory_write frames: command 0x50, length 8, then address and value, both little-endian.
    constexpr std::uint32_t writes[4][2] = {
        {0x4000F100, 0x4E424845},
        {0x4000F104, 0x22010000},  // start address of the RAM image
        {0x40000018, 0x00000000},
        {0x40000018, 0x00000002},
    };
    Bytes out;
    for (const auto& w : writes) {
        const Bytes head{0x50, 0x00, 0x08, 0x00};
        out.insert(out.end(), head.begin(), head.end());
        for (std::uint32_t v : w) {
            const Bytes le = korv_utils::int_to_4bytearray_l(v);
            out.insert(out.end(), le.begin(), le.end());
        }
    }
    return out;
}

constinit const ChipSupportModule module{
    .chip_type = "kr420",
    .driver_class = DriverClass::kr420,
    .bootheader_cfg_keys = bootheader_cfg_keys,
    .jlink_load_cfg = probe_set_b,
    .cklink_load_cfg = probe_set_b,
    .openocd_load_cfg = probe_set_b,
    .img_create_do = {&encrypt_loader_bin_with<loader_family>},
    .chiptype_patch = {&img_load_create_predata_before_run_img},
    .clock_para = {"", 0, 0},
    .probe_start_at_run_addr = true,
    .boot_header_entry = "load_boot_header",
    .sync_window_ms = 3,
    .isp_shakehand = true,
    .crystal = "32m",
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

}  // namespace chipsupport::kr420
