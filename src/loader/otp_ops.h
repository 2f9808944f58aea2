// The flash OTP operations of a run: the parameter record and the sizes it gives, the lock
// check of step 4, and erase, read, write and lock by address within the OTP area or by region
// index. The by-index commands travel under the answer kind of their by-address twins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "loader/flash_ops.h"
#include "loader/loader_session.h"
#include "loader/loader_settings.h"

// What the run asks of the OTP area: a region index, or an address range (hexadecimal texts).
struct OtpTarget {
    std::optional<int> otpindex;
    std::optional<std::int64_t> start, end;
    bool read = false;
};

class OtpOps {
  public:
    OtpOps(LoaderSession& session, const LoaderSettings& settings, FlashOps& flash)
        : _session(session), _settings(settings), _flash(flash) {}

    bool flash_otp_set_para_main_process(const std::string& para_file);
    // The OTP part of step 4 after the flash size is known: parameters, sizes, lock check.
    bool flash_otp_step4_after_size(const OtpTarget& target);
    bool flash_otp_erase_by_addr_main_process(std::int64_t start, std::int64_t length,
                                              bool handshake);
    bool flash_otp_erase_by_index_main_process(int index, bool handshake);
    BytesResult flash_otp_read_by_addr_main_process(std::int64_t start, std::int64_t length,
                                                    bool handshake,
                                                    const std::optional<std::string>& file,
                                                    const ProgressCallback& callback);
    BytesResult flash_otp_read_by_index_main_process(int index, std::int64_t length, bool handshake,
                                                     const std::optional<std::string>& file,
                                                     const ProgressCallback& callback);
    bool flash_otp_write_by_addr_main_process(std::int64_t start, const std::string& file,
                                              bool handshake, const ProgressCallback& callback);
    bool flash_otp_write_by_index_main_process(int index, const std::string& file, bool handshake,
                                               const ProgressCallback& callback);
    bool flash_otp_lock_by_addr_main_process(std::int64_t start, std::int64_t end);
    bool flash_otp_lock_by_index_main_process(int index);

    // flash_otp_get_para: (true, record) or (false, empty) with code 003B.
    BytesResult flash_otp_get_para_main_process();
    // True when the run's request may go on. Reads the lock bits from the flash status
    // registers; marks the request invalid, or locking disabled when the lock bits are shared.
    bool flash_otp_check_lock(const Bytes& record, const OtpTarget& target);

    // ---- OTP state of the run -------------------------------------------------------------
    std::int64_t flash_otp_size() const { return _flash_otp_size; }
    std::int64_t index_size() const { return _flash_otp_index_size; }
    // The request itself is invalid (an index or range outside the OTP area).
    bool request_invalid() const { return _exit; }
    // The lock bits are shared between regions, so the run must not lock.
    bool lock_disabled() const { return _lock_disabled; }

  private:
    bool erase_otp(std::uint8_t id, const Bytes& payload, bool handshake, const char* time_text);
    bool lock_otp(const char* name, std::uint8_t id, const Bytes& payload);
    // One OTP read command (by address: the address; by index: the region index, from the
    // region's first byte): at most retry_limit() attempts in all; an answer of another length
    // than asked counts as a failed attempt. nullopt when none succeeded.
    std::optional<Bytes> read_attempts(std::uint8_t id, std::int64_t where, std::int64_t length);
    std::optional<Bytes> read_by_addr(std::int64_t address, std::int64_t length);

    LoaderSession& _session;
    const LoaderSettings& _settings;
    FlashOps& _flash;
    std::int64_t _flash_otp_size = 0x30000;
    std::int64_t _flash_otp_index_size = 65536;
    bool _exit = false;
    bool _lock_disabled = false;
};

// (region size, OTP size) of the record; logs "Read flash otp param".
std::pair<std::int64_t, std::int64_t> flash_otp_get_size(const Bytes& record);
