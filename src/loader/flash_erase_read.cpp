// Flash erase (with the loader's "PD" pending answers), flash read and the status registers.
#include <filesystem>

#include "core/korv_utils.h"
#include "core/progress_line.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

// Sends the command and follows its answers until one settles it; only an OK answer ends in
// success. Both callers make their handshake first, since none is made here.
bool FlashOps::erase_wait(const std::string& name, const Bytes& payload, ToolCode fail_code,
                          const std::string& time_text) {
    // Taken once, before the first send, so the time limit and the logged time span all resends
    // together.
    std::int64_t t0 = _session.clock().now_us();
    ScopedTimeout timeout(_session);
    _hooks.set_temp_timeout();
    auto over_time = [&] {
        // The clock counts microseconds and the setting milliseconds: a setting of 10000 is
        // exceeded after 10000000 us.
        return _session.clock().now_us() - t0 > _settings.erase_time_out * 1000;
    };
    for (int attempt = 0;; ++attempt) {
        LinkStatus st = _session.send_cmd(name, payload).status;
        if (st.is_pending()) {
            ku::printf("Erase pending");
            while (true) {
                // Only the next acknowledgement is read while the chip is busy; sending the
                // command again here would ask for a second erase.
                st = _session.link().deal_ack();
                if (st.is_pending()) {
                    ku::printf("Erase pending");
                    // The limit is checked only after a further pending answer. Leaving here keeps
                    // the pending status, which the checks after the loop treat like any other
                    // that is not OK.
                    if (over_time()) {
                        ku::printf("Erase timeout");
                        break;
                    }
                    continue;
                }
                if (!st.is_ok()) {
                    // Reads off what is left of the failed answer, so that stale bytes are not
                    // taken for the answer to the resend.
                    _session.link().set_timeout(0.02);
                    _session.link().read(1000);
                    // The resend below must wait as long as the first send did, not 20 ms.
                    _hooks.set_temp_timeout();
                }
                break;
            }
        }
        if (st.is_ok()) {
            break;
        }
        // Attempts count from 0, so a limit of 3 allows four sends: 0, 1 and 2 lead to a resend, 3
        // gives up.
        if (attempt >= _session.retry_limit()) {
            ku::printf("Erase failed");
            loader::print_error_code(fail_code);
            return false;
        }
        _session.prepare_retry(name);
    }
    ku::printf(time_text, _session.elapsed_ms(t0));
    return true;
}

// The end address is the last byte to erase, not the one after it: flash_load_main_process passes
// 0x10FFF for 4096 bytes at 0x10000.
bool FlashOps::flash_erase_main_process(std::int64_t start_addr, std::int64_t end_addr,
                                        bool handshake) {
    ku::printf("========= flash erase =========");
    ku::printf(loader::format("Erase flash from 0x%llx to 0x%llx",
                              static_cast<unsigned long long>(start_addr),
                              static_cast<unsigned long long>(end_addr)));
    if (!_session.handshake_or_report(handshake, "Flash erase handshake")) {
        return false;
    }
    Bytes payload = ku::int_to_4bytearray_l(start_addr);
    Bytes e = ku::int_to_4bytearray_l(end_addr);
    payload.insert(payload.end(), e.begin(), e.end());
    return erase_wait("flash_erase", payload, ToolCode::FlashEraseFail, "Erase time cost(ms): ");
}

bool FlashOps::flash_chiperase_main_process() {
    ku::printf("Erase all flash chip");
    if (!_session.handshake_or_report(_session.need_handshake(), "Flash erase handshake")) {
        return false;
    }
    return erase_wait("flash_chiperase", {}, ToolCode::FlashChipEraseFail,
                      "Chip erase time cost(ms): ");
}

// Reads the whole range through read_flash_range, then has flash_range_digest_matches compare it
// with the chip's digest. Data leaves this method, to the caller or into the file, only after the
// two agreed.
BytesResult FlashOps::flash_read_main_process(std::int64_t start_addr, std::int64_t length,
                                              bool handshake,
                                              const std::optional<std::string>& file,
                                              const ProgressCallback& cb) {
    ku::printf("========= flash read =========");
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    std::int64_t t0 = _session.clock().now_us();
    std::optional<Bytes> data;
    // A read answer corrupted on the line looks like any other: only the chip's own digest of
    // the range tells. A mismatch reads the range again under the same retry budget.
    for (int attempt = 0;; ++attempt) {
        data = read_flash_range(start_addr, length, cb);
        if (!data) {
            ku::printf(loader::format("Error: Flash read of %lld bytes at 0x%08llX failed",
                                      static_cast<long long>(length),
                                      static_cast<unsigned long long>(start_addr)));
            return {false, {}};
        }
        // An empty range has nothing to compare, so the chip is not asked for a digest and the
        // read succeeds with no data.
        auto matches = length == 0 ? std::optional<bool>(true)
                                   : flash_range_digest_matches(start_addr, length, *data);
        // No digest is not the same as a wrong one: the digest command has used up its own
        // retries, so the range is not read again.
        if (!matches) {
            return {false, {}};
        }
        if (*matches) {
            break;
        }
        if (attempt >= _session.retry_limit()) {
            ku::printf(loader::format(
                "Error: The flash data read at 0x%08llX (%lld bytes) does not match the chip's "
                "SHA-256 digest of the range",
                static_cast<unsigned long long>(start_addr), static_cast<long long>(length)));
            loader::print_error_code(ToolCode::FlashReadFail);
            return {false, {}};
        }
        ku::printf("Read data does not match the chip's digest");
        _session.prepare_retry("flash_read");
    }
    ku::printf("Flash read time cost(ms): ", _session.elapsed_ms(t0));
    // A file that cannot be saved fails the whole read, and the caller then gets no data either.
    if (file && !loader::save_read_data(*file, *data)) {
        return {false, {}};
    }
    return {true, std::move(*data)};
}

std::optional<Bytes> FlashOps::read_flash_range(std::int64_t start_addr, std::int64_t length,
                                                const ProgressCallback& cb) {
    Bytes data;
    // The lower bound of 0 keeps a negative length from turning into a huge unsigned size; the
    // loop below then does not run.
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    std::string text;
    for (std::int64_t i = 0; i < length;) {
        // With a tx_size of 4104 a chunk holds up to 4096 bytes, so 10000 bytes are read as 4096,
        // 4096 and 1808. The tx_size must be above 8, or the position would not advance.
        std::int64_t chunk = std::min(length - i, _settings.tx_size - 8);
        LinkResponse r = _session.process_cmd_with_retry(
            "flash_read", loader::address_length(start_addr + i, chunk));
        if (!r.status.is_ok()) {
            loader::print_error_code(ToolCode::FlashReadFail);
            return std::nullopt;
        }
        data.insert(data.end(), r.data.begin(), r.data.end());
        // Advances by the count asked for, not the count received. A short answer is therefore not
        // noticed here but by the digest comparison that follows the read.
        i += chunk;
        text += "Read " + std::to_string(i) + "/" + std::to_string(length);
        // Progress lines are gathered and shown in batches. For 1048576 bytes in chunks of 4096
        // the text is 18 characters after the first chunk, 36 after the second and 54 with the
        // third, which shows all three.
        if (text.size() > 50) {
            ku::progress_printf({i, length, "Read"}, text);
            text.clear();
        } else {
            text += "\n";
        }
        if (cb) {
            cb(i, length, "APP_VR", "");
        }
    }
    // Shows the lines still gathered and brings the progress to its end, also for an empty range.
    ku::progress_printf({length, length, "Read"}, text);
    return data;
}

std::optional<bool> FlashOps::flash_range_digest_matches(std::int64_t start_addr,
                                                         std::int64_t length, const Bytes& data) {
    ScopedTimeout digest_time(_session);
    allow_digest_time(length);
    LinkResponse r = _session.process_cmd_with_retry("flash_readSha",
                                                     loader::address_length(start_addr, length));
    if (!r.status.is_ok()) {
        ku::printf(loader::format(
            "Error: The chip did not give the SHA-256 digest of the flash range 0x%08llX (%lld "
            "bytes)",
            static_cast<unsigned long long>(start_addr), static_cast<long long>(length)));
        loader::print_error_code(ToolCode::FlashReadShaFail);
        return std::nullopt;
    }
    // Compares the whole answer, so one of another length than a SHA-256 digest counts as a
    // mismatch and leads to another read.
    return r.data == ku::img_create_sha256_data(data);
}

// The command text is read as hex and sent with the length, four bytes each. The command is sent
// once, without the retries that flash reads get.
BytesResult FlashOps::flash_read_status_reg_process(const std::string& cmd, int length) {
    ku::printf("========= flash read status register =========");
    if (!_session.ensure_handshake("Flash load handshake")) {
        return {false, {}};
    }
    const auto command = loader::parse_hex(cmd);
    if (!command) {
        ku::printf("Error: Register read command is not hex: ", cmd);
        return {false, {}};
    }
    Bytes payload = ku::int_to_4bytearray_l(*command);
    Bytes n = ku::int_to_4bytearray_l(length);
    payload.insert(payload.end(), n.begin(), n.end());
    LinkResponse r = _session.send_cmd("flash_read_status_reg", payload);
    ku::printf("Read flash status register");
    if (!r.status.is_ok()) {
        loader::print_error_code(ToolCode::ReadFlashStatusRegisterFail);
        return {false, {}};
    }
    ku::printf("The read data is ", ku::bytearray_to_hexstr(r.data));
    return {true, r.data};
}

// Sends command, length and value in that order, four bytes each, so the payload is always 12
// bytes. Both texts are parsed before anything is sent; when both are bad, the error names the
// command.
std::pair<bool, std::string> FlashOps::flash_write_status_reg_process(const std::string& cmd,
                                                                      int length,
                                                                      const std::string& value) {
    ku::printf("========= flash write status register =========");
    if (!_session.ensure_handshake("Flash load handshake")) {
        return {false, "Flash load handshake failed"};
    }
    ku::printf("write data is ", value);
    // A typo must never reach the register as 0: that would clear its quad-enable and
    // protection bits.
    const auto command = loader::parse_hex(cmd);
    const auto data = loader::parse_hex(value);
    if (!command || !data) {
        const std::string error = !command ? "Error: Register write command is not hex: " + cmd
                                           : "Error: Register write value is not hex: " + value;
        ku::printf(error);
        return {false, error};
    }
    Bytes payload = ku::int_to_4bytearray_l(*command);
    // The cast gives both list items one type, without which the loop could not deduce the type of
    // the list.
    for (std::int64_t v : {static_cast<std::int64_t>(length), *data}) {
        Bytes b = ku::int_to_4bytearray_l(v);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    LinkResponse r = _session.send_cmd("flash_write_status_reg", payload);
    ku::printf("Write flash status register");
    if (!r.status.is_ok()) {
        loader::print_error_code(ToolCode::WriteFlashStatusRegisterFail);
        return {false, "Write failed"};
    }
    return {true, ""};
}
