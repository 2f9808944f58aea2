// The path of one image to the flash: size check, erase, optional xz compression, chunked
// sending, the write check and the digest verification.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/korv_utils.h"
#include "core/progress_line.h"
#include "loader/flash_ops.h"
#include "loader/loader_util.h"
#include "loader/xz_prefetch.h"

namespace ku = korv_utils;
namespace fs = std::filesystem;

namespace {

// Files up to this size go uncompressed even when the loader takes xz streams.
constexpr std::int64_t kXzThreshold = 4096;
// Streams up to this length send no per-chunk progress.
constexpr std::int64_t kProgressThreshold = 200;
// The loader decompresses and programs while it receives, so its acknowledgements come slower.
constexpr double kXzRxTimeout = 30.0;

// Pads both numbers to one more than the digits of the total, so successive lines keep their
// width: 2048 of 8192 gives "Load 2048/8192 [25%]". The percentage is rounded down, and a total of
// 0 shows 100 instead of dividing by zero.
std::string load_line(std::int64_t i, std::int64_t total) {
    int width = static_cast<int>(std::to_string(total).size()) + 1;
    return loader::format("Load%*lld/%-*lld[%lld%%]", width, static_cast<long long>(i), width,
                          static_cast<long long>(total),
                          static_cast<long long>(total == 0 ? 100 : i * 100 / total));
}

}  // namespace

// The session, settings and hooks are kept as references and must outlive this object.
FlashOps::FlashOps(LoaderSession& session, const LoaderSettings& settings, ChipHooks& hooks)
    : _session(session), _settings(settings), _hooks(hooks), _xz(std::make_unique<XzPrefetch>()) {}

// Defined here because the header only forward-declares XzPrefetch, and the unique_ptr needs the
// complete type to delete it.
FlashOps::~FlashOps() = default;

bool FlashOps::flash_load_opt(const FlashImage& image, std::int64_t address,
                              const ProgressCallback& cb) {
    if (!_session.ensure_handshake("Flash load handshake")) {
        return false;
    }
    // From here on the address counts from the start of the selected flash. With a flash 1 of
    // 0x1000000 bytes, run address 0x1010000 becomes 0x10000 in flash 2; bank_base gives the
    // offset to add back for messages.
    if (_flash2_select) {
        address -= _flash_size;
    }
    if (_settings.switches.verify_only) {
        return flash_compare(image, address);
    }
    bool loaded = _settings.switches.skip_unchanged ? flash_load_changed(image, address, cb)
                                                    : flash_load_main_process(image, address, cb);
    if (!loaded) {
        _session.events().close_phase(false);
        ku::printf("Flash load failed");
        return false;
    }
    ScopedTimeout digest_time(_session);
    allow_digest_time(static_cast<std::int64_t>(image.data.size()));
    // Goes on with the verify phase that the write check opened.
    _session.events().open_phase(run_events::Phase::verify);
    // Checks the whole image even when only the changed sectors were written, so the sectors that
    // were skipped are covered too.
    const bool verified = verify_written(image.data, address);
    _session.events().close_phase(verified);
    return verified;
}

std::optional<double> loader::digest_timeout(std::int64_t length, double default_timeout) {
    constexpr std::int64_t kStep = 2097152;
    if (length <= kStep) {
        return std::nullopt;
    }
    // 4 MiB gives 2 * (2 + 1) = 6 s, and 3 MiB gives 5 s because the division is not rounded. The
    // value is used only when it is longer than the default.
    double t = 2.0 * (static_cast<double>(length) / static_cast<double>(kStep) + 1.0);
    return t > default_timeout ? std::optional<double>(t) : std::nullopt;
}

// Changes the time-out on the link itself, so callers such as flash_load_opt and
// flash_range_digest_matches declare a ScopedTimeout first.
void FlashOps::allow_digest_time(std::int64_t length) {
    if (auto t = loader::digest_timeout(length, _session.default_timeout())) {
        _session.link().set_timeout(*t);
    }
}

// The XIP digest is always checked; a verify setting above 0 adds a full read-back and a second
// digest. A failed check does not stop the later ones, so the log shows the outcome of each.
bool FlashOps::verify_written(const Bytes& data, std::int64_t address) {
    const auto length = static_cast<std::int64_t>(data.size());
    Bytes host = host_digest(data);
    ku::printf("XIP mode verify");
    bool ok = digest_agrees(
        flash_read_sha_main_process_xip(address, length, false, std::nullopt, {}), host);
    if (_settings.verify > 0) {
        auto [read_ok, back] = flash_read_main_process(address, length, false, std::nullopt, {});
        if (read_ok && back == data) {
            ku::printf("Verification succeeded");
        } else {
            ku::printf("Verify failed");
            loader::print_error_code(ToolCode::FlashLoadVerifyFail);
            ok = false;
        }
        ku::printf("Sbus mode Verify");
        // The digest call stands before ok on purpose: the other way round, an earlier failure
        // would skip this check.
        ok = digest_agrees(flash_read_sha_main_process(address, length, false, std::nullopt, {}),
                           host) &&
             ok;
    }
    return ok;
}

Bytes FlashOps::host_digest(const Bytes& data) {
    Bytes host = ku::img_create_sha256_data(data);
    ku::printf("SHA caled by host: ", ku::bytearray_to_hexstr(host));
    return host;
}

// A digest the chip failed to give counts as a mismatch, so callers that must tell the two apart
// look at dev.first themselves, as compare_with_flash does.
bool FlashOps::digest_agrees(const BytesResult& dev, const Bytes& host) {
    if (dev.first) {
        ku::printf("SHA caled by dev: ", ku::bytearray_to_hexstr(dev.second));
    }
    if (dev.first && dev.second == host) {
        ku::printf("Verification succeeded");
        return true;
    }
    ku::printf("Verify failed");
    loader::print_error_code(ToolCode::FlashLoadVerifyFail);
    return false;
}

bool FlashOps::flash_load_main_process(const FlashImage& image, std::int64_t address,
                                       const ProgressCallback& cb) {
    const std::int64_t length = static_cast<std::int64_t>(image.data.size());
    if (!image_fits_flash(image.name, address, length)) {
        return false;
    }
    // An image of exactly 4096 bytes still goes uncompressed; one of 4097 is compressed when the
    // setting allows it.
    bool compress = _settings.decompress_write && length > kXzThreshold;
    if (compress) {
        _xz->start(image.name, image.data);  // runs while the range is erased
    }
    RunReporter& events = _session.events();
    events.piece_started(image.file_bytes);
    if (erases_before_write()) {
        ku::printf("Start to erase flash");
        events.open_phase(run_events::Phase::erase);
        // The erase takes an inclusive end, hence the minus one. The size check above has refused
        // empty images, so the end never lies before the start.
        const bool erased = flash_erase_main_process(address, address + length - 1);
        events.close_phase(erased);
        if (!erased) {
            return false;
        }
    }
    // Started after the erase, so the logged load time leaves it out and compression_guard sees
    // only the time the loader has waited since then.
    std::int64_t t0 = _session.clock().now_us();
    std::string cmd = "flash_write";
    ScopedTimeout timeout(_session);
    BytesResult stream{true, {}};
    if (compress) {
        timeout.set(kXzRxTimeout);
        // Bit 31 marks a compressed stream: 0x10000 becomes 0x80010000. send_chunks takes the bit
        // apart from the address again.
        address |= 0x80000000;
        cmd = "flash_decompress_write";
        stream = flash_load_xz_compress(image);
        if (!stream.first) {
            ku::printf("Flash write data xz failed");
            return false;
        }
        if (!compression_guard(t0)) {
            return false;
        }
        ku::printf("Decompress flash load ", stream.second.size());
    }
    // A reference to whichever buffer is sent, without a copy, so stream has to live until the
    // sending is done.
    const Bytes& sent = compress ? stream.second : image.data;
    _hooks.set_command_timeout();
    ku::printf("========= flash load =========");
    events.open_phase(run_events::Phase::write);
    events.piece_stream(static_cast<std::int64_t>(sent.size()));
    ku::printf("========= writing ", image.name);
    if (!send_chunks(cmd, address, sent, cb)) {
        events.close_phase(false);
        return false;
    }
    events.piece_ended();
    // The loader's confirmation of the write opens the verification.
    events.open_phase(run_events::Phase::verify);
    if (!flash_write_check_main_process()) {
        events.close_phase(false);
        ku::printf("Flash write check failed");
        return false;
    }
    ku::printf("Flash load time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

// Expects an address that counts from the start of the selected flash, since it is held against
// that flash's size alone.
bool FlashOps::image_fits_flash(const std::string& file, std::int64_t address,
                                std::int64_t length) {
    if (loader::refuse_empty_image(file, length)) {
        return false;
    }
    return loader::fits_memory(file, address, length, _flash2_select ? _flash2_size : _flash_size,
                               "flash");
}

bool FlashOps::compression_guard(std::int64_t t0) {
    // The loader gives up on a silent host after its command time-out; a compression that took
    // nearly that long is bridged by a fresh handshake.
    double w = static_cast<double>(_hooks.loader_cmd_timeout_ms());
    double spent = static_cast<double>(_session.clock().now_us() - t0) / 1000.0;
    if (spent > 1.1 * w) {
        return _session.handshake_if(true, "Flash load handshake");
    }
    // Near the limit it is unclear whether the loader has given up yet, so the wait is stretched
    // until it surely has. With a time-out of 2000 ms, up to 1800 ms needs nothing, 1800 to 2200
    // ms sleeps 600 ms before the handshake, and more shakes hands at once.
    if (spent > 0.9 * w) {
        _session.clock().sleep_ms(static_cast<std::int64_t>(0.3 * w));
        return _session.handshake_if(true, "Flash load handshake");
    }
    return true;
}

bool FlashOps::send_chunks(const std::string& cmd, std::int64_t address, const Bytes& data,
                           const ProgressCallback& cb) {
    std::int64_t length = static_cast<std::int64_t>(data.size());
    // The block leaves room for the four address bytes that each payload carries in front of its
    // data.
    std::int64_t block = _settings.tx_size - 8;
    std::int64_t plain = address & 0x7FFFFFFF;
    std::int64_t first_flag = address & 0x80000000;
    for (std::int64_t i = 0; i < length;) {
        std::int64_t chunk = std::min(length - i, block);
        // Only the first chunk carries the flag. For 0x80010000 and blocks of 4096 the addresses
        // sent are 0x80010000, 0x11000, 0x12000 and so on. A plain address must stay below
        // 0x80000000, or its top bit would be taken for the flag.
        Bytes payload = ku::int_to_4bytearray_l((plain + i) | (i == 0 ? first_flag : 0));
        payload.insert(payload.end(), data.begin() + i, data.begin() + i + chunk);
        if (!_session.process_cmd_with_retry(cmd, payload).status.is_ok()) {
            loader::print_error_code(ToolCode::FlashWriteFail);
            return false;
        }
        i += chunk;
        ku::progress_printf({i, length, "Write"}, load_line(i, length));
        _session.events().piece_progress(i, length);
        if (cb && length > kProgressThreshold) {
            cb(i, length, "APP_WR", "");
        }
    }
    ku::progress_printf({length, length, "Write"}, load_line(length, length));
    return true;
}

// Turns an exception from the compression into a failed result, so the load ends with an error
// message instead of leaving through its open steps.
BytesResult FlashOps::flash_load_xz_compress(const FlashImage& image) {
    try {
        return {true, _xz->take(image.name, image.data)};
    } catch (const std::exception& e) {
        ku::printf(e.what());
        return {false, {}};
    }
}

bool FlashOps::flash_write_check_main_process(bool handshake) {
    ku::printf("Start to check flash");
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return false;
    }
    // The last argument follows the setting of the run, not the image: a small image that went
    // uncompressed still gets 10 when decompress_write is on.
    if (!_session
             .process_cmd_with_retry("flash_write_check", {}, _settings.decompress_write ? 10 : 0)
             .status.is_ok()) {
        loader::print_error_code(ToolCode::FlashWriteCheckFail);
        return false;
    }
    return true;
}

// Only a head start: a file whose size cannot be read is passed over without an error. The error
// code is tested first because the size means nothing when it is set.
void FlashOps::prefetch_compression(const std::string& file) {
    const fs::path path = loader::resolve_existing(file);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // With unchanged sectors skipped the whole file is seldom what goes out compressed, and a
    // verify-only run sends nothing.
    if (!ec && _settings.decompress_write && !_settings.switches.skip_unchanged &&
        !_settings.switches.verify_only && static_cast<std::int64_t>(size) > kXzThreshold) {
        _xz->start(file, path);
    }
}
