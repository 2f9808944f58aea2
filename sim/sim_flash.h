// One serial flash part of the simulated chip: main array (in memory or file-backed, 0xFF when
// erased, programming only clears bits), three status registers and the OTP security regions
// whose lock bits live in those registers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "sim/chip_config.h"

namespace korvsim {

inline constexpr std::uint32_t kSectorSize = 4096;

// Decoded OTP parameter record.
struct OtpLayout {
    std::uint32_t region_cnt = 0;
    std::uint32_t region_size = 0;
    bool lb_share = false;
    std::uint32_t lb_offset = 0;
    std::uint8_t lb_read_cmd[3] = {0, 0, 0};
    std::uint32_t lb_read_len = 0;
    std::uint32_t lb_read_cmd_count = 0;
};

OtpLayout decode_otp_param(const Bytes& record);
// The record used when none is configured: three 1 KiB regions, lock bits at status register
// bits 11-13 read with commands 05 and 35, one byte each.
Bytes default_otp_param();

class SimFlash {
  public:
    // Throws KorvError when the capacity byte gives no usable size or the file cannot be used.
    explicit SimFlash(const FlashConfig& config);
    ~SimFlash();
    SimFlash(const SimFlash&) = delete;
    SimFlash& operator=(const SimFlash&) = delete;

    std::uint32_t jedec_id() const { return _config.jedec_id; }
    std::uint8_t id_valid() const { return _config.id_valid; }
    std::uint32_t size() const { return _size; }
    bool in_range(std::uint32_t addr, std::uint32_t len) const;

    Bytes read(std::uint32_t addr, std::uint32_t len) const;
    // NOR programming: each byte becomes old AND new.
    void program(std::uint32_t addr, const Bytes& data);
    // Erases every 4 KiB sector touched by [start, end]; returns the sector count.
    std::uint32_t erase(std::uint32_t start, std::uint32_t end);
    void erase_all();

    // Status registers, by flash command: read 05/35/15, write 01/31/11.
    std::optional<Bytes> read_status(std::uint8_t cmd, std::uint32_t len) const;
    bool write_status(std::uint8_t cmd, std::uint32_t len, std::uint32_t value);

    // OTP area: regions laid end to end; addresses are offsets within it.
    const Bytes& otp_param() const { return _otp_param; }
    bool set_otp_param(const Bytes& record);
    const OtpLayout& otp() const { return _otp; }
    std::uint32_t otp_size() const { return _otp.region_cnt * _otp.region_size; }
    bool otp_locked(std::uint32_t region) const;
    bool lock_otp(std::uint32_t region);
    Bytes otp_read(std::uint32_t addr, std::uint32_t len) const;
    void otp_program(std::uint32_t addr, const Bytes& data);
    void otp_erase_region(std::uint32_t region);

  private:
    std::optional<std::pair<int, int>> lock_bit_place(std::uint32_t region) const;
    void store(std::uint32_t addr, const std::uint8_t* data, std::uint32_t len);

    FlashConfig _config;
    std::uint32_t _size = 0;
    Bytes _mem;
    int _fd = -1;
    std::uint8_t _status[3] = {0, 0, 0};
    std::uint8_t _lock_mask[3] = {0, 0, 0};  // lock bits set so far (one-time)
    Bytes _otp_param;
    OtpLayout _otp;
    Bytes _otp_mem;
};

}  // namespace korvsim
