// Flash OTP erase, read, write and lock, by address within the OTP area and
// by region index. The by-index commands travel under the names of their by-address twins, so
// that only the read by index reads a response.
#include <cmath>
#include <functional>

#include "core/korv_utils.h"
#include "loader/agreed_read.h"
#include "loader/loader_commands.h"
#include "loader/loader_util.h"
#include "loader/otp_ops.h"

namespace ku = korv_utils;

namespace {

// Builds a command payload in which each value takes four bytes, in the order given, so a start
// and length pair makes 8 bytes.
Bytes words(std::initializer_list<std::int64_t> values) {
    Bytes out;
    for (std::int64_t v : values) {
        Bytes b = ku::int_to_4bytearray_l(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The cast matches the unsigned format; a negative value therefore prints in two's complement, -1
// as sixteen f digits.
std::string hex0x(std::int64_t v) {
    return loader::format("0x%llx", static_cast<unsigned long long>(v));
}

// "Read n/total" progress lines, logged in groups once the text, line breaks included, exceeds
// 50 characters.
class ProgressText {
  public:
    explicit ProgressText(std::string verb) : _verb(std::move(verb)) {}
    // A line such as "Read 1024/8192" takes 15 characters with its line break, so three lines (45)
    // are held back and the fourth (60) logs the group.
    void add(std::int64_t done, std::int64_t total) {
        _text += _verb + " " + std::to_string(done) + "/" + std::to_string(total) + "\n";
        if (_text.size() > 50) {
            ku::printf(_text);
            _text.clear();
        }
    }
    // Logs the lines still below the limit, which would otherwise be lost. The text is not
    // cleared, so call this once, at the end.
    void flush() { ku::printf(_text); }

  private:
    std::string _verb;
    std::string _text;
};

void report(const ProgressCallback& cb, std::int64_t done, std::int64_t total) {
    if (cb) {
        cb(done, total, "APP_VR", "");
    }
}

}  // namespace

std::optional<Bytes> OtpOps::read_attempts(std::uint8_t id, std::int64_t where,
                                           std::int64_t length) {
    // Each pass sends the command once, because the length check below must also count as a
    // failure. With a retry limit of 0 nothing is sent and the result is nullopt.
    for (int attempt = 0; attempt < _session.retry_limit(); ++attempt) {
        // The name stays the same for both kinds of read; `id` selects the command, and `where` is
        // an address or a region index to match.
        LinkResponse r = _session.process_one_cmd("flash_otp_read", id, words({where, length}));
        // The length must match exactly: when a range is read in several commands, a short answer
        // would shift all the bytes after it.
        if (r.status.is_ok() && static_cast<std::int64_t>(r.data.size()) == length) {
            return r.data;
        }
        _session.prepare_retry("flash_otp_read");
    }
    return std::nullopt;
}

// Gives the by-address command the (address, length) form that read_in_commands calls, with the
// retries of read_attempts inside each call.
std::optional<Bytes> OtpOps::read_by_addr(std::int64_t address, std::int64_t length) {
    return read_attempts(loader::command_id("flash_otp_read"), address, length);
}

// An OTP erase: the erase time-out while it runs, the default one afterwards. "PD" answers are
// not waited for.
bool OtpOps::erase_otp(std::uint8_t id, const Bytes& payload, bool handshake,
                       const char* time_text) {
    if (!_session.handshake_or_report(handshake, "Flash erase handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    // Set after the handshake, which therefore runs with the previous time-out, and undone on
    // every return below. The floating-point divisors keep fractions: a setting of 20000 gives
    // 0.4.
    ScopedTimeout timeout(_session, static_cast<double>(_settings.erase_time_out) / 50.0 / 1000.0);
    ku::printf("Erase pending");
    if (!_session.process_cmd_with_retry("flash_otp_erase", id, payload).status.is_ok()) {
        ku::printf("Erase failed");
        loader::print_error_code(ToolCode::FlashEraseFail);
        return false;
    }
    ku::printf(time_text, _session.elapsed_ms(t0));
    return true;
}

// Shared by both lock commands. Unlike the erase, it takes no handshake flag and asks the session
// whether one is needed. It does not test the lock state: callers must first make sure that
// lock_disabled() is false.
bool OtpOps::lock_otp(const char* name, std::uint8_t id, const Bytes& payload) {
    if (_session.need_handshake() && !_session._handshake()) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    if (!_session.process_cmd_with_retry(name, id, payload).status.is_ok()) {
        loader::print_error_code(ToolCode::FlashOtpLockFail);
        return false;
    }
    ku::printf("Set flash otp lock time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

// The payload is the start and the length, not an end address as in the lock by address.
bool OtpOps::flash_otp_erase_by_addr_main_process(std::int64_t start_addr, std::int64_t length,
                                                  bool handshake) {
    ku::printf("========= flash otp erase =========");
    ku::printf("Erase flash otp addr from ", hex0x(start_addr), ", the length is ", hex0x(length));
    return erase_otp(loader::command_id("flash_otp_erase"), words({start_addr, length}), handshake,
                     "Erase otp time cost(ms): ");
}

// Sends only the index, so the command names a whole region and no length is given.
bool OtpOps::flash_otp_erase_by_index_main_process(int index, bool handshake) {
    ku::printf("========= flash otp erase index", index, " =========");
    return erase_otp(loader::command_id("flash_otp_erase_by_index"), words({index}), handshake,
                     "Erase otp index time cost(ms): ");
}

// Reads the whole range in repeated passes until read_until_agreed reports agreement, and returns
// data only then. A pass uses either the normal chunk size or the piece size, so the same bytes
// are requested in different command lengths.
BytesResult OtpOps::flash_otp_read_by_addr_main_process(std::int64_t start_addr,
                                                        std::int64_t length, bool handshake,
                                                        const std::optional<std::string>& file,
                                                        const ProgressCallback& cb) {
    ku::printf("========= flash otp read =========");
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    std::int64_t t0 = _session.clock().now_us();
    const std::int64_t chunk = _settings.tx_size - 8;
    const std::int64_t piece = loader::second_shape_piece(chunk);
    ProgressText text("Read");
    // Feeds the log and the callback from the same count, so both show the same progress.
    auto progress = [&](std::int64_t done) {
        text.add(done, length);
        report(cb, done, length);
    };
    const auto by_addr = std::bind_front(&OtpOps::read_by_addr, this);
    auto result = loader::read_until_agreed(
        length, piece, _session.retry_limit(), [this] { _session.prepare_retry("flash_otp_read"); },
        [&](const loader::ReadPass& pass) {
            // Only the first pass reports progress; a later pass starts at the beginning again,
            // and its counts would make the progress jump back.
            return loader::read_in_commands(start_addr, length, pass.in_pieces ? piece : chunk,
                                            by_addr,
                                            pass.first ? progress : loader::ReadProgress{});
        });
    // Any other outcome drops the data, even if single passes did return bytes.
    if (result.outcome != loader::AgreedRead::Outcome::agreed) {
        loader::report_failed_read(
            result, "Flash otp read of " + hex0x(length) + " bytes at " + hex0x(start_addr),
            ToolCode::FlashReadFail);
        return {false, {}};
    }
    // Must follow the last pass, since the final progress lines may still be held back in the
    // text.
    text.flush();
    ku::printf("Flash otp read time cost(ms): ", _session.elapsed_ms(t0));
    // A requested file that cannot be saved fails the whole call, and the data that was read is
    // not returned.
    if (file && !loader::save_read_data(*file, result.data)) {
        return {false, {}};
    }
    return {true, std::move(result.data)};
}

BytesResult OtpOps::flash_otp_read_by_index_main_process(int index, std::int64_t length,
                                                         bool handshake,
                                                         const std::optional<std::string>& file,
                                                         const ProgressCallback& cb) {
    ku::printf("========= flash otp read index", index, " =========");
    // Checked before the handshake, so a request that is too long sends nothing. A length equal to
    // the region size is allowed. The limit comes from the OTP record once step 4 has run.
    if (length > _flash_otp_index_size) {
        ku::printf("Error: read size cannot be larger than index size");
        return {false, {}};
    }
    if (!_session.handshake_if(handshake, "Flash load handshake")) {
        return {false, {}};
    }
    std::int64_t t0 = _session.clock().now_us();
    ku::printf("start to read otp data from address 0x0");
    // The by-index command always starts at the region's first byte; the second shape reads the
    // same bytes by address, where region `index` begins at index x region size.
    const std::int64_t piece = loader::second_shape_piece(std::min(length, _settings.tx_size - 8));
    const auto by_addr = std::bind_front(&OtpOps::read_by_addr, this);
    auto result = loader::read_until_agreed(
        length, piece, _session.retry_limit(), [this] { _session.prepare_retry("flash_otp_read"); },
        [&](const loader::ReadPass& pass) {
            // Index 2 with 1024-byte regions starts at address 2048. This depends on the region
            // size stored by step 4; a wrong size would read another region and the passes would
            // not compare the same bytes.
            if (pass.in_pieces) {
                return loader::read_in_commands(index * _flash_otp_index_size, length, piece,
                                                by_addr);
            }
            // The whole length goes into one command, however long it is, since this command takes
            // no offset from which to continue.
            return read_attempts(loader::command_id("flash_otp_read_by_index"), index, length);
        });
    if (result.outcome != loader::AgreedRead::Outcome::agreed) {
        loader::report_failed_read(result, "Flash otp read of index " + std::to_string(index),
                                   ToolCode::FlashReadFail);
        return {false, {}};
    }
    // One report at the end, because the single command offers no steps in between.
    report(cb, length, length);
    ku::printf("Flash otp read by index time cost(ms): ", _session.elapsed_ms(t0));
    if (file && !loader::save_read_data(*file, result.data)) {
        return {false, {}};
    }
    return {true, std::move(result.data)};
}

bool OtpOps::flash_otp_write_by_addr_main_process(std::int64_t start_addr, const std::string& file,
                                                  bool handshake, const ProgressCallback& cb) {
    ku::printf("========= flash otp write =========");
    // Errors from reading the file are not caught here and reach the caller, unlike in the
    // parameter file upload.
    Bytes data = loader::read_file(file);
    auto length = static_cast<std::int64_t>(data.size());
    ku::printf("Write flash otp from ", hex0x(start_addr), ", the length is ", hex0x(length));
    // The end may touch the OTP size but not pass it: with a size of 0xC00 and a start of 0x800, a
    // file of 0x400 bytes fits and one of 0x401 does not.
    if (start_addr > _flash_otp_size || start_addr + length > _flash_otp_size) {
        ku::printf("Error: The write size is out of range.");
        return false;
    }
    if (!_session.handshake_or_report(handshake, "Flash erase handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    ProgressText text("Written");
    // An OTP write carries a whole transfer block of data after its address.
    const std::int64_t block = std::max<std::int64_t>(_settings.tx_size, 1);
    // The block is at least 1, so `done` grows on every round and the loop ends. With a block of
    // 4096, 10000 bytes go out as 4096, 4096 and 1808. An empty file sends nothing and succeeds.
    for (std::int64_t done = 0; done < length;) {
        std::int64_t chunk = std::min(block, length - done);
        Bytes payload = words({start_addr + done});
        payload.insert(payload.end(), data.begin() + done, data.begin() + done + chunk);
        // A failure stops at once; blocks already acknowledged are not undone, so the area may be
        // partly written.
        if (!_session.process_cmd_with_retry("flash_otp_write", payload).status.is_ok()) {
            loader::print_error_code(ToolCode::FlashWriteFail);
            return false;
        }
        done += chunk;
        text.add(done, length);
        report(cb, done, length);
    }
    text.flush();
    ku::printf("Flash otp write time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

// Sends the whole file in one command behind the region index, without splitting it into blocks as
// the write by address does.
bool OtpOps::flash_otp_write_by_index_main_process(int index, const std::string& file,
                                                   bool handshake, const ProgressCallback& cb) {
    ku::printf("========= flash otp write index", index, " =========");
    Bytes data = loader::read_file(file);
    auto length = static_cast<std::int64_t>(data.size());
    ku::printf("Write flash otp len is ", hex0x(length));
    // The limit is the size of one region, not of the OTP area, as the data must fit the region
    // named by the index.
    if (length > _flash_otp_index_size) {
        ku::printf("Error: The write size exceeds flash otp size");
        return false;
    }
    if (!_session.handshake_or_report(handshake, "Flash erase handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    ku::printf("start to program otp data to address 0x0");
    Bytes payload = words({index});
    payload.insert(payload.end(), data.begin(), data.end());
    // The name is that of the write by address, while the explicit id makes it the by-index
    // command.
    if (!_session
             .process_cmd_with_retry("flash_otp_write",
                                     loader::command_id("flash_otp_write_by_index"), payload)
             .status.is_ok()) {
        loader::print_error_code(ToolCode::FlashWriteFail);
        return false;
    }
    report(cb, length, length);
    ku::printf("Flash otp write by index time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

// Passes the two addresses unchanged; the range is not compared with the OTP sizes here.
bool OtpOps::flash_otp_lock_by_addr_main_process(std::int64_t start_addr, std::int64_t end_addr) {
    ku::printf("========= flash otp lock by addr =========");
    return lock_otp("flash_otp_lock_by_addr", loader::command_id("flash_otp_lock_by_addr"),
                    words({start_addr, end_addr}));
}

// Here the name and the id differ: the command travels as "flash_otp_lock" with the id of the lock
// by index.
bool OtpOps::flash_otp_lock_by_index_main_process(int index) {
    ku::printf("========= flash otp lock by index =========");
    ku::printf("Lock index is ", index);
    return lock_otp("flash_otp_lock", loader::command_id("flash_otp_lock_by_index"),
                    words({index}));
}
