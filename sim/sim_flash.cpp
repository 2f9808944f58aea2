// Main array, status registers and OTP regions of one simulated flash part.
#include "sim/sim_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/korv_error.h"

namespace korvsim {

namespace {

// Status register index read or written first by a flash command.
std::optional<int> status_index(std::uint8_t cmd, bool write) {
    // Each pair shares a register, and the comparison lets only the wanted direction through: 0x35
    // asked for as a write gives nothing.
    switch (cmd) {
        case 0x05:
        case 0x01:
            return (cmd == 0x01) == write ? std::optional<int>(0) : std::nullopt;
        case 0x35:
        case 0x31:
            return (cmd == 0x31) == write ? std::optional<int>(1) : std::nullopt;
        case 0x15:
        case 0x11:
            return (cmd == 0x11) == write ? std::optional<int>(2) : std::nullopt;
        default:
            return std::nullopt;
    }
}

// The registers from `start` on hold `len` bytes. Written as a subtraction: the host's length
// is any 32-bit number, and `start + len` wraps for the largest of them.
bool status_span_fits(int start, std::uint32_t len) {
    // From register 1 on, lengths 1 and 2 fit.
    return len != 0 && len <= static_cast<std::uint32_t>(3 - start);
}

// Bits count from the lowest bit of byte 0 upwards and may cross bytes. In the default record,
// bits 12 to 17 start in byte 1 (0x40): only bit 14 is set, so the value is 4.
std::uint32_t bits(const Bytes& record, int first, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        int bit = first + i;
        value |= static_cast<std::uint32_t>((record[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return value;
}

// pwrite may take fewer bytes than offered, so the loop goes on from where it stopped.
void write_all(int fd, const std::uint8_t* data, std::size_t len, off_t offset) {
    while (len > 0) {
        ssize_t n = pwrite(fd, data, len, offset);
        if (n <= 0) {
            throw KorvError(std::string("flash file write failed: ") + std::strerror(errno));
        }
        data += n;
        len -= static_cast<std::size_t>(n);
        offset += n;
    }
}

}  // namespace

// A short record returns the untouched default layout; set_otp_param refuses it by its size.
OtpLayout decode_otp_param(const Bytes& record) {
    OtpLayout otp;
    if (record.size() < 12) {
        return otp;
    }
    otp.region_cnt = bits(record, 0, 6);
    otp.region_size = bits(record, 12, 6) * 256;
    otp.lb_share = bits(record, 28, 2) != 0;
    otp.lb_offset = bits(record, 32, 8);
    for (int k = 0; k < 3; ++k) {
        // The three commands are bytes 7, 8 and 9 of the record.
        otp.lb_read_cmd[k] = static_cast<std::uint8_t>(bits(record, 56 + 8 * k, 8));
    }
    otp.lb_read_len = bits(record, 80, 8);
    otp.lb_read_cmd_count = bits(record, 88, 8);
    return otp;
}

Bytes default_otp_param() {
    // region_cnt 3, secreg_size 4 (1 KiB), lb_offset 11, commands 05/35/15, 1 byte, 2 commands
    return {0x03, 0x40, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x05, 0x35, 0x15, 0x01, 0x02};
}

SimFlash::SimFlash(const FlashConfig& config) : _config(config) {
    // The low five bits are the exponent of the size: 0x17 gives 1 << 23, or 8 MiB.
    unsigned capacity = config.jedec_id & 0x1F;
    if ((config.jedec_id & 0xFF) == 0 || capacity < 16 || capacity > 26) {
        throw KorvError("JEDEC capacity byte gives no usable flash size (64 KiB to 64 MiB)");
    }
    _size = 1u << capacity;
    _mem.assign(_size, 0xFF);
    if (!config.file.empty()) {
        _fd = open(config.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (_fd < 0) {
            throw KorvError("cannot open flash file " + config.file + ": " + std::strerror(errno));
        }
        ssize_t got = pread(_fd, _mem.data(), _size, 0);
        std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
        std::fill(_mem.begin() + static_cast<std::ptrdiff_t>(have), _mem.end(), 0xFF);
        // A new or short file is extended with erased bytes, so it covers the whole array from
        // here on.
        if (have < _size) {
            write_all(_fd, _mem.data() + have, _size - have, static_cast<off_t>(have));
        }
    }
    if (!set_otp_param(config.otp_param.empty() ? default_otp_param() : config.otp_param)) {
        throw KorvError("OTP parameter record must be 12 bytes with regions of non-zero size");
    }
}

SimFlash::~SimFlash() {
    if (_fd >= 0) {
        close(_fd);
    }
}

// Subtracting avoids wrap-around: 0x1000 + 0xFFFFFFFF would come out as 0xFFF and seem to fit.
bool SimFlash::in_range(std::uint32_t addr, std::uint32_t len) const {
    return addr <= _size && len <= _size - addr;
}

// The caller has checked the range with in_range; nothing here does.
Bytes SimFlash::read(std::uint32_t addr, std::uint32_t len) const {
    return Bytes(_mem.begin() + addr, _mem.begin() + addr + len);
}

// Programming and erasing both go through here, which keeps the backing file equal to the array.
// Memory changes first, so it already holds the new data if the file write throws.
void SimFlash::store(std::uint32_t addr, const std::uint8_t* data, std::uint32_t len) {
    std::copy_n(data, len, _mem.begin() + addr);
    if (_fd >= 0) {
        write_all(_fd, data, len, addr);
    }
}

// Programming only clears bits: 0x3C over 0xF0 leaves 0x30. Setting them again takes an erase.
void SimFlash::program(std::uint32_t addr, const Bytes& data) {
    Bytes merged(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        merged[i] = _mem[addr + i] & data[i];
    }
    store(addr, merged.data(), static_cast<std::uint32_t>(merged.size()));
}

// `end` is inclusive, and both ends widen to whole sectors: a range ending on the first byte of a
// sector erases that sector too. Returns the number of sectors erased.
std::uint32_t SimFlash::erase(std::uint32_t start, std::uint32_t end) {
    std::uint32_t first = start / kSectorSize;
    std::uint32_t last = end / kSectorSize;
    Bytes blank(static_cast<std::size_t>(last - first + 1) * kSectorSize, 0xFF);
    store(first * kSectorSize, blank.data(), static_cast<std::uint32_t>(blank.size()));
    return last - first + 1;
}

void SimFlash::erase_all() {
    Bytes blank(_size, 0xFF);
    store(0, blank.data(), _size);
}

std::optional<Bytes> SimFlash::read_status(std::uint8_t cmd, std::uint32_t len) const {
    auto start = status_index(cmd, false);
    if (!start || !status_span_fits(*start, len)) {
        return std::nullopt;
    }
    return Bytes(_status + *start, _status + *start + len);
}

// The lowest byte of `value` goes to the first register: command 0x01 with length 2 and 0x0802
// puts 0x02 in register 0 and 0x08 in register 1. A refused request changes nothing.
bool SimFlash::write_status(std::uint8_t cmd, std::uint32_t len, std::uint32_t value) {
    auto start = status_index(cmd, true);
    if (!start || !status_span_fits(*start, len)) {
        return false;
    }
    for (std::uint32_t i = 0; i < len; ++i) {
        int reg = *start + static_cast<int>(i);
        auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        // Lock bits are one-time: a 1 written to one stays, a 0 never clears it.
        std::uint8_t lock_bits = 0;
        // Several regions can have their lock bits in one register; with the default layout,
        // regions 0 to 2 use bits 3 to 5 of register 1.
        for (std::uint32_t region = 0; region < _otp.region_cnt; ++region) {
            auto place = lock_bit_place(region);
            if (place && place->first == reg) {
                lock_bits |= static_cast<std::uint8_t>(1u << place->second);
            }
        }
        // The mask collects every lock bit ever set, and ORing it back keeps a later 0 from
        // clearing one.
        _lock_mask[reg] |= byte & lock_bits;
        _status[reg] = static_cast<std::uint8_t>(byte | _lock_mask[reg]);
    }
    return true;
}

// The record is checked in full before anything changes, so a refused one leaves the old layout in
// force.
bool SimFlash::set_otp_param(const Bytes& record) {
    OtpLayout otp = decode_otp_param(record);
    if (record.size() != 12 || otp.region_cnt == 0 || otp.region_size == 0) {
        return false;
    }
    // OTP contents survive a new layout of the same total size; any other total starts erased.
    if (otp.region_cnt * otp.region_size != _otp_mem.size()) {
        _otp_mem.assign(otp.region_cnt * otp.region_size, 0xFF);
    }
    _otp_param = record;
    _otp = otp;
    return true;
}

// Status register and bit of a region's lock bit, as the host reads lock bits: the bytes of
// the lock bit commands joined with the first command's last byte as the lowest.
std::optional<std::pair<int, int>> SimFlash::lock_bit_place(std::uint32_t region) const {
    std::uint32_t len = _otp.lb_read_len;
    std::uint32_t count = _otp.lb_read_cmd_count;
    if (len == 0 || count == 0 || count > 3) {
        return std::nullopt;
    }
    // When a single byte is read in all, only the offset within it counts: 11 becomes 3.
    std::uint32_t offset = len * count == 1 ? _otp.lb_offset % 8 : _otp.lb_offset;
    std::uint32_t pos = offset + region;
    // Default layout, region 0: position 11 is byte 1, bit 3. With one byte per command that is
    // the second command, 0x35, so register 1.
    std::uint32_t byte_from_low = pos / 8;
    std::uint32_t cmd = byte_from_low / len;
    if (cmd >= count) {
        return std::nullopt;
    }
    auto start = status_index(_otp.lb_read_cmd[cmd], false);
    // Within one command's answer the last byte is the lowest, so the register index runs
    // backwards. The 3 stands for no register, as for an unknown command.
    int reg = start ? *start + static_cast<int>(len - 1 - byte_from_low % len) : 3;
    if (reg >= 3) {
        return std::nullopt;
    }
    return std::make_pair(reg, static_cast<int>(pos % 8));
}

// A region whose lock bit has no place counts as unlocked.
bool SimFlash::otp_locked(std::uint32_t region) const {
    auto place = lock_bit_place(region);
    return place && ((_lock_mask[place->first] >> place->second) & 1) != 0;
}

// Sets the bit in the mask and in the visible register, so a status read shows the lock. Locking
// twice is harmless and still returns true.
bool SimFlash::lock_otp(std::uint32_t region) {
    auto place = lock_bit_place(region);
    if (region >= _otp.region_cnt || !place) {
        return false;
    }
    auto bit = static_cast<std::uint8_t>(1u << place->second);
    _lock_mask[place->first] |= bit;
    _status[place->first] |= bit;
    return true;
}

// `addr` runs through all regions in a row: region 1 starts at region_size.
Bytes SimFlash::otp_read(std::uint32_t addr, std::uint32_t len) const {
    return Bytes(_otp_mem.begin() + addr, _otp_mem.begin() + addr + len);
}

// Clears bits like the main array, but in memory only: OTP contents are not written to the flash
// file. Locks are not consulted here; otp_locked answers that.
void SimFlash::otp_program(std::uint32_t addr, const Bytes& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        _otp_mem[addr + i] &= data[i];
    }
}

// `region` must be below region_cnt, or the fill would run past the OTP memory.
void SimFlash::otp_erase_region(std::uint32_t region) {
    auto first = _otp_mem.begin() + region * _otp.region_size;
    std::fill(first, first + _otp.region_size, 0xFF);
}

}  // namespace korvsim
