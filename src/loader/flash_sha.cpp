// Digest reads of a flash range: computed by the loader over the bus or in XIP mode.
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

BytesResult BaseEflashLoader::flash_read_sha_main_process(std::int64_t address, std::int64_t length,
                                                          bool handshake,
                                                          const std::optional<std::string>& file,
                                                          const ProgressCallback& cb) {
    if (!handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    std::int64_t t0 = _clock->now_us();
    LinkResponse r =
        process_cmd_with_retry("flash_readSha", loader::address_length(address, length));
    if (!r.status.is_ok()) {
        print_error_code(ToolCode::FlashReadShaFail);
        return {false, {}};
    }
    if (cb) {
        cb(length, length, "APP_VR", "");
    }
    ku::printf("Read SHA256/", length);
    ku::printf("Flash readsha time cost(ms): ", elapsed_ms(t0));
    if (file) {
        loader::write_file(*file, r.data);
    }
    return {true, r.data};
}

BytesResult BaseEflashLoader::flash_read_sha_main_process_xip(
    std::int64_t address, std::int64_t length, bool handshake,
    const std::optional<std::string>& file, const ProgressCallback& cb) {
    if (!handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    double remembered = korv_serial_object->get_timeout();
    if (remembered <= 2.0) {
        korv_serial_object->set_timeout(4.0);
    }
    auto leave = [&](bool code) {
        bool ok = send_cmd("flash_xip_read_finish", {}).status.is_ok();
        korv_serial_object->set_timeout(remembered);
        if (!ok && code) {
            print_error_code(ToolCode::FlashXipModeEnterFail);
        }
        return ok;
    };
    if (!send_cmd("flash_xip_read_start", {}).status.is_ok()) {
        korv_serial_object->set_timeout(remembered);
        print_error_code(ToolCode::FlashXipModeEnterFail);
        return {false, {}};
    }
    std::int64_t t0 = _clock->now_us();
    LinkResponse r =
        process_cmd_with_retry("flash_xip_readSha", loader::address_length(address, length));
    if (!r.status.is_ok()) {
        ku::printf("Read failed");
        leave(true);
        return {false, {}};
    }
    if (cb) {
        cb(length, length, "APP_VR", "");
    }
    ku::printf("Read SHA256/", length);
    ku::printf("Flash xip readsha time cost(ms): ", elapsed_ms(t0));
    if (file) {
        loader::write_file(*file, r.data);
    }
    if (!leave(true)) {
        return {false, {}};
    }
    return {true, r.data};
}
