// RAM download: a user image loaded through the boot ROM into RAM and started.
#include "app/cmd/front_request.h"
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/kv_config_parser.h"
#include "core/text_util.h"
#include "link/probe_link.h"
#include "link/probe_links.h"
#include "loader/link_address.h"
#include "loader/loader_util.h"
#include "rom/korv_img_loader.h"

namespace {

std::string firmware_path(const RunConfig& config) {
    for (const auto& entry : config.files) {
        if (entry.name == "firmware") {
            return entry.path;
        }
    }
    return "";
}

// The boot ROM client settings of a RAM download: device and speed by the link rules of a driver
// run, the image of the "firmware" entry, and the ISP password of the loader configuration.
ImgLoaderParams ram_params(const RunConfig& config, const KVConfigParser& cfg,
                           const LinkAddress& address) {
    const auto interface = interface_kind_of(config.param.interface_type);
    ImgLoaderParams params;
    params.device = address.device;
    params.speed = load_speed(interface, front::requested_speed(config), cfg);
    params.boot_speed = 500000;
    params.interface = korv_utils::to_lower(config.param.interface_type);
    params.chip_type = config.param.chip_type;
    params.chip_name = config.param.chip_name;
    params.img_path = firmware_path(config);
    params.handshake.do_reset = true;
    if (cfg.has_option("LOAD_CFG", "password")) {
        params.pwd = cfg.get("LOAD_CFG", "password");
    }
    return params;
}

// Over a probe the image goes into RAM the way the flash loader does: written from its byte 192
// on at the probe's load address and started at its entry word.
bool ram_load_via_probe(ChipLink& link, const ImgLoaderParams& params, const LinkAddress& address) {
    link.if_init(
        {params.device, address.probe_sn, params.speed, params.chip_type, params.chip_name});
    return load_probe_image(*link.as_probe(), loader::read_file(params.img_path));
}

}  // namespace

FrontResult KorvEflashLoader::ram_download_thread(const RunConfig& config, ProgressCallback) {
    return guarded(true, [&]() -> std::string {
        const std::int64_t start_us = _clock.now_us();
        const auto cfg_path = prepare_loader_cfg(korv_utils::to_lower(config.param.chip_type));
        if (!cfg_path) {
            korv_utils::printf("Config file is not found");
            korv_utils::local_log_save("log", "");
            return error_code_text();
        }
        KVConfigParser cfg;
        cfg.read(*cfg_path);
        const LinkAddress address = link_address(interface_kind_of(config.param.interface_type),
                                                 cfg, config.param.comport_uart.value_or(""));
        const ImgLoaderParams params = ram_params(config, cfg, address);
        if (auto link = make_probe_link(params.interface, _clock,
                                        probe_link_settings(cfg, params.interface))) {
            if (!ram_load_via_probe(*link, params, address)) {
                korv_utils::printf("Ram load failed");
                korv_utils::local_log_save("log", "");
                return error_code_text();
            }
            korv_utils::printf("Total time cost(ms): ", elapsed_ms(start_us));
            return "";
        }
        auto port = new_serial_port();
        KorvImgLoader loader(params, *port, _clock);
        if (loader.serial_link() == nullptr) {
            throw KorvError(params.interface + " has no boot ROM link for a RAM download");
        }
        loader.serial_link()->repeat_init(
            {params.device, "", params.speed, params.chip_type, params.chip_name});
        loader.boot_install_cmds_callback();
        const auto answer = loader.boot_process_one_section("get_boot_info", 0);
        HandshakeSettings settings;
        settings.do_reset = true;
        settings.reset_revert = false;
        ImgLoadOptions options;
        options.handshake = !answer.status.is_ok();
        options.post_proc = true;
        const auto result = loader.img_load_process(params.speed, params.speed, settings, options);
        if (!result.success) {
            korv_utils::printf("Ram load failed");
            korv_utils::local_log_save("log", "");
            return error_code_text();
        }
        korv_utils::printf("Total time cost(ms): ", elapsed_ms(start_us));
        return "";
    });
}
