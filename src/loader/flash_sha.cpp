// Digest reads of a flash range: computed by the loader over the bus or in XIP mode.
#include "core/korv_utils.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

BytesResult FlashOps::flash_read_sha_main_process(std::int64_t address, std::int64_t length,
                                                  bool handshake,
                                                  const std::optional<std::string>& file,
                                                  const ProgressCallback& cb) {
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    std::int64_t t0 = _session.clock().now_us();
    LinkResponse r =
        _session.process_cmd_with_retry("flash_readSha", loader::address_length(address, length));
    if (!r.status.is_ok()) {
        loader::print_error_code(ToolCode::FlashReadShaFail);
        return {false, {}};
    }
    if (cb) {
        cb(length, length, "APP_VR", "");
    }
    ku::printf("Read SHA256/", length);
    ku::printf("Flash readsha time cost(ms): ", _session.elapsed_ms(t0));
    if (file) {
        loader::write_file(*file, r.data);
    }
    return {true, r.data};
}

BytesResult FlashOps::flash_read_sha_main_process_xip(std::int64_t address, std::int64_t length,
                                                      bool handshake,
                                                      const std::optional<std::string>& file,
                                                      const ProgressCallback& cb) {
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    ScopedTimeout timeout(_session);
    if (_session.link().get_timeout() <= 2.0) {
        timeout.set(4.0);
    }
    auto leave = [&] {
        bool ok = _session.send_cmd("flash_xip_read_finish", {}).status.is_ok();
        if (!ok) {
            loader::print_error_code(ToolCode::FlashXipModeEnterFail);
        }
        return ok;
    };
    if (!_session.send_cmd("flash_xip_read_start", {}).status.is_ok()) {
        loader::print_error_code(ToolCode::FlashXipModeEnterFail);
        return {false, {}};
    }
    std::int64_t t0 = _session.clock().now_us();
    LinkResponse r = _session.process_cmd_with_retry("flash_xip_readSha",
                                                     loader::address_length(address, length));
    if (!r.status.is_ok()) {
        ku::printf("Read failed");
        leave();
        return {false, {}};
    }
    if (cb) {
        cb(length, length, "APP_VR", "");
    }
    ku::printf("Read SHA256/", length);
    ku::printf("Flash xip readsha time cost(ms): ", _session.elapsed_ms(t0));
    if (file) {
        loader::write_file(*file, r.data);
    }
    if (!leave()) {
        return {false, {}};
    }
    return {true, r.data};
}
