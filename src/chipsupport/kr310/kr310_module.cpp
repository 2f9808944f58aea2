// The kr310 chip support module: layout A header, probe set A everywhere, no clock parameter block.
#include "chipsupport/kr310/kr310_module.h"

#include "chipsupport/probe_sets.h"

namespace chipsupport::kr310 {

// Fills the constant record that describes kr310 to code working on any chip through
// ChipSupportModule. constinit makes the compiler build it, so initialisers of other static
// objects can already read it. Loader images go through encrypt_loader_bin_with, which binds
// loader_family and thereby the 176-byte header table. Designated initialisers must keep the
// member order of ChipSupportModule.
constinit const ChipSupportModule module{
    .chip_type = "kr310",
    .driver_class = DriverClass::kr310,
    .bootheader_cfg_keys = bootheader_cfg_keys,
    .jlink_load_cfg = probe_set_a,
    .cklink_load_cfg = probe_set_a,
    .openocd_load_cfg = probe_set_a,
    .img_create_do = {&encrypt_loader_bin_with<loader_family>},
    .chiptype_patch = {nullptr},
    .clock_para = {"", 0, 0},
    .probe_start_at_run_addr = true,
    .boot_header_entry = "load_boot_header",
    .sync_window_ms = 6,
    .isp_shakehand = true,
    .crystal = "40m",
    .openocd_target = "tgt_310.cfg",
    .default_flash_pin = 255,
    .isp_load_function = 1,
    .erase_wait_uses_erase_timeout = false,
    .isp_boot_speed_is_load_speed = true,
    .sign_loader_in_step1 = true,
    .efuse_secure_channel = false,
};

}  // namespace chipsupport::kr310
