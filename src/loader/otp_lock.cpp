// The flash OTP part of step 4: the parameter record (set from the parameter file, got from the
// loader), the OTP sizes and the lock check of the run's region or address range.
#include <optional>

#include "core/korv_utils.h"
#include "loader/loader_util.h"
#include "loader/otp_ops.h"
#include "loader/otp_param.h"

namespace ku = korv_utils;

using namespace otp;

namespace {

// The lock bits as read: the lock state text and how many bits really came back.
struct LockBits {
    std::string state;
    // Counts only the bytes that came back, so a failed command lowers it. The length of the state
    // text cannot stand in for this, because that text is padded with zeros.
    std::size_t bits_read = 0;
};

// Sends one status register read per lock bit command and keeps the answers in command order; a
// failed command adds nothing. With one byte per command, answers 04 and 80 give a state text with
// '1' at positions 2 and 15.
LockBits read_lock_bits(FlashOps& flash, const OtpParam& p) {
    std::vector<Bytes> reads;
    LockBits out;
    // The caller must have checked that the count is at most 3, the number of entries in
    // lb_read_cmd.
    for (unsigned k = 0; k < p.lb_read_cmd_count; ++k) {
        auto [ok, value] = flash.flash_read_status_reg_process(
            loader::format("%x", p.lb_read_cmd[k]), static_cast<int>(p.lb_read_len));
        if (ok) {
            out.bits_read += value.size() * 8;
            reads.push_back(value);
        }
    }
    Bytes joined;
    // The last command's bytes go first, the same order in which lock_state_bits reads them as one
    // number, so the logged value matches the state text.
    for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
        joined.insert(joined.end(), it->begin(), it->end());
    }
    ku::printf("reg value is ", ku::bytearray_to_hexstr(joined));
    out.state = lock_state_bits(reads, 8 * p.lb_read_cmd_count);
    return out;
}

// Locked state of one region; nullopt (logged) when its lock bit was not among the bits read.
std::optional<bool> region_locked(const LockBits& bits, unsigned lb_offset, std::int64_t region) {
    // Both callers reject negative regions first; a negative sum would turn into a huge position
    // here.
    auto pos = static_cast<std::size_t>(lb_offset + region);
    // Compared with the bits read, not with the text length. If the second of two one-byte
    // commands fails, the text still has 16 characters but only 8 bits are real, and bit 9 would
    // pass for unlocked.
    if (pos >= bits.bits_read) {
        ku::printf("error: the lock bit of otp region ", region, " is bit ", pos, ", but only ",
                   bits.bits_read, " lock bits were read");
        return std::nullopt;
    }
    // The text can be shorter than the bits read, since leading zeros are dropped down to 8 digits
    // per command. One command answering 00 05 gives 16 bits but 8 characters, so position 9 is a
    // zero and means unlocked.
    return pos < bits.state.size() && bits.state[pos] == '1';
}

// The verdict on the run's request: may go on, or not; `invalid` when the request itself is.
struct Verdict {
    bool ok = false;
    // Kept apart from `ok` because a read may go on after a refusal, but not after an invalid
    // request.
    bool invalid = false;
};

// What a run refused for a locked region ends with, for the user (the warning above is the
// chip's side of it).
constexpr const char* kLockedCause =
    "the flash OTP region is locked: a locked region cannot be erased or written again";

Verdict check_index(std::int64_t i, const OtpParam& p, const LockBits& bits) {
    if (i >= static_cast<std::int64_t>(p.region_cnt)) {
        ku::printf("error: otp index must be smaller than ", p.region_cnt);
        return {false, true};
    }
    // Indexes stop at 2 whatever the record says: with a region count of 4, index 3 passes the
    // test above and is refused here.
    if (i < 0 || i > 2) {
        ku::printf("error: invalid otp index");
        return {false, true};
    }
    auto locked = region_locked(bits, p.lb_offset, i);
    if (locked.value_or(false)) {
        ku::printf("warn: flash otp is locked");
        ku::set_failure_cause(kLockedCause);
    }
    // An unread lock bit refuses the request just as a locked region does, but neither makes the
    // request invalid.
    return {locked.has_value() && !*locked, false};
}

Verdict check_range(const OtpTarget& target, const OtpParam& p, const LockBits& bits,
                    std::int64_t region_size) {
    const auto& s = target.start;
    const auto& e = target.end;
    if (!s || !e) {
        return {true, false};  // no range given (a read of the JEDEC ID): nothing to check
    }
    // Needs a region size other than 0, which flash_otp_check_lock ensures. The region holding the
    // end address is included: with 1024-byte regions, 0x400 to 0x800 covers regions 1 and 2.
    std::int64_t first = *s / region_size, last = *e / region_size;
    auto count = static_cast<std::int64_t>(p.region_cnt);
    // The signs are tested on the addresses because division rounds toward zero: -1 / 1024 would
    // give region 0.
    if (*s < 0 || *e < 0 || first >= count || last >= count) {
        ku::printf("error: address is out of range");
        return {false, true};
    }
    ku::printf("start addr in index ", first);
    ku::printf("end addr in index ", last);
    for (std::int64_t region = first; region <= last; ++region) {
        auto locked = region_locked(bits, p.lb_offset, region);
        if (!locked) {
            return {};
        }
        if (*locked) {
            ku::printf("warn: flash otp is locked");
            ku::set_failure_cause(kLockedCause);
            return {};
        }
    }
    return {true, false};
}

}  // namespace

BytesResult OtpOps::flash_otp_get_para_main_process() {
    ku::printf("========= flash otp get param =========");
    if (!_session.ensure_handshake("Flash load handshake")) {
        return {false, {}};
    }
    LinkResponse r = _session.send_cmd("flash_otp_get_para", {});
    ku::printf("Read flash otp param");
    if (!r.status.is_ok()) {
        loader::print_error_code(ToolCode::FlashSetParaFail);
        return {false, {}};
    }
    ku::printf("The read data is ", ku::bytearray_to_hexstr(r.data));
    return {true, r.data};
}

// A record with secreg_size 4 and region_cnt 3 gives 1024 and 3072.
std::pair<std::int64_t, std::int64_t> flash_otp_get_size(const Bytes& record) {
    ku::printf("Read flash otp param");
    return flash_otp_sizes(decode_otp_param(record));
}

bool OtpOps::flash_otp_check_lock(const Bytes& record, const OtpTarget& target) {
    // Cleared first, so that an invalid request from an earlier call does not block this one.
    _exit = false;
    ku::printf("Start to check flash otp lock");
    OtpParam p = decode_otp_param(record);
    auto [region_size, otp_size] = flash_otp_sizes(p);
    _flash_otp_index_size = region_size;
    // Returns false with _exit still false, so a read can go on while other requests stop.
    if (p.lb_share > 0) {
        _lock_disabled = true;
        ku::printf("lb_share > 0, lock is disable");
        return false;
    }
    // The count is an 8-bit field and could be as high as 255, but only three commands are stored.
    if (p.lb_read_cmd_count == 0 || p.lb_read_cmd_count > 3) {
        ku::printf("error: the flash otp parameters name ", p.lb_read_cmd_count,
                   " lock bit read commands; 1 to 3 are needed to check the lock bits");
        return false;
    }
    // With a single one-byte read there are only bits 0 to 7, so an offset of 11 becomes 3.
    if (p.lb_read_len * p.lb_read_cmd_count == 1) {
        p.lb_offset %= 8;
    }
    ku::printf("region count is ", p.region_cnt);
    LockBits bits = read_lock_bits(_flash, p);
    // Only the range check divides by the region size; a request by index does not need it.
    if (!target.otpindex && region_size == 0) {
        ku::printf("error: the flash otp region size is 0");
        return false;
    }
    Verdict v = target.otpindex ? check_index(*target.otpindex, p, bits)
                                : check_range(target, p, bits, region_size);
    _exit = v.invalid;
    return v.ok;
}

bool OtpOps::flash_otp_set_para_main_process(const std::string& para_file) {
    ku::printf("Set flash otp config");
    Bytes data;
    try {
        // Read before the handshake, so a missing file ends the call before anything is sent.
        data = loader::read_file(ku::resolve_app_path(para_file));
    } catch (const KorvError&) {
        ku::printf("Flash otp param file is none existent");
        loader::print_error_code(ToolCode::FlashSetParaFail);
        return false;
    }
    if (!_session.ensure_handshake("Flash set otp para handshake")) {
        return false;
    }
    std::int64_t t0 = _session.clock().now_us();
    ku::OtpParamResult packed = ku::convert_flash_otp_param_from_bytes(data);
    if (!packed.ok) {
        ku::printf("Error: ", packed.message);
        loader::print_error_code(ToolCode::FlashSetParaFail);
        return false;
    }
    if (!_session.process_cmd_with_retry("flash_otp_set_para", packed.param).status.is_ok()) {
        loader::print_error_code(ToolCode::FlashSetParaFail);
        return false;
    }
    ku::printf("Set para time cost(ms): ", _session.elapsed_ms(t0));
    return true;
}

bool OtpOps::flash_otp_step4_after_size(const OtpTarget& target) {
    auto [ok, record] = flash_otp_get_para_main_process();
    // An empty record is refused here because decoding would turn its missing bytes into zeros.
    if (!ok || record.empty()) {
        ku::printf("Error: The flash otp parameters cannot be read");
        return false;
    }
    auto [region_size, otp_size] = flash_otp_get_size(record);
    // The by-index reads and writes and the by-address write use these sizes as limits, so this
    // step must come before them; otherwise the defaults in the class apply.
    _flash_otp_index_size = region_size;
    _flash_otp_size = otp_size;
    if (otp_size == 0) {
        ku::printf("Error: The flash otp size is 0");
        return false;
    }
    ku::printf(
        loader::format("The flash otp size is 0x%llX", static_cast<unsigned long long>(otp_size)));
    if (!flash_otp_check_lock(record, target)) {
        // A locked region, or shared lock bits, may still be read.
        return target.read && !_exit;
    }
    return true;
}
