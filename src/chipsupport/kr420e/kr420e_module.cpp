// The kr420e chip support module: 240-byte header, probe set B, clock block from BOOTHEADER_CFG.
#include "chipsupport/kr420e/kr420e_module.h"

#include "chipsupport/probe_sets.h"

namespace chipsupport::kr420e {

// Fills the constant record for kr420e, built at compile time. Its loader images take the shared
// signing and encryption path with this chip's 240-byte table. The clock block of 16 bytes at 100
// spans clkcfg_magic_code to clkcfg_crc32, the word at 112, so it must follow any move of those
// fields.
constinit const ChipSupportModule module{
    .chip_type = "kr420e",
    .driver_class = DriverClass::kr420e,
    .bootheader_cfg_keys = bootheader_cfg_keys,
    .jlink_load_cfg = probe_set_b,
    .cklink_load_cfg = probe_set_b,
    .openocd_load_cfg = probe_set_b,
    .img_create_do = {&encrypt_loader_bin_with<loader_family>},
    .chiptype_patch = {nullptr},
    .clock_para = {"BOOTHEADER_CFG", 100, 16},
    .probe_start_at_run_addr = true,
    .boot_header_entry = "420e_load_boot_header",
    .sync_window_ms = 3,
    .isp_shakehand = false,
    .crystal = "32m",
    .mac_len = 8,
    .chip_id_8_bytes = true,
    .erase_wait_uses_erase_timeout = false,
    .isp_handshake_timeout = true,
    .reset_in_isp_mode = true,
};

}  // namespace chipsupport::kr420e
