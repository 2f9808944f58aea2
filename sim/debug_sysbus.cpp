// The debug module's system bus access: 8, 16 and 32-bit reads and writes at sbaddress0 through
// the chip's debug port, with auto-increment, read on address and read on data.
#include "sim/debug_module.h"

namespace korvsim {

namespace {

// sbcs fields the debugger sets; the bus is never busy, so sbbusyerror never rises.
constexpr std::uint32_t kSbcsWritable =
    sbcs::readonaddr | sbcs::access_mask | sbcs::autoincrement | sbcs::readondata;

constexpr std::uint32_t kSbErrBadAlignment = 3;
constexpr std::uint32_t kSbErrBadSize = 4;

}  // namespace

void DebugModule::write_sbcs(std::uint32_t value) {
    _sberror &= ~((value >> 12) & 7);  // sberror: write 1 to clear
    _sbcs = value & kSbcsWritable;
}

// True when an access may start; `size` is its width in bytes. A sticky error blocks every
// access until the debugger clears it.
bool DebugModule::sb_ready(std::uint32_t& size) {
    if (_sberror != 0) {
        return false;
    }
    const std::uint32_t sbaccess = (_sbcs & sbcs::access_mask) >> 17;
    if (sbaccess > 2) {
        _sberror = kSbErrBadSize;
        return false;
    }
    size = 1u << sbaccess;
    if (_sbaddress % size != 0) {
        _sberror = kSbErrBadAlignment;
        return false;
    }
    return true;
}

void DebugModule::sb_read() {
    std::uint32_t size = 0;
    if (!sb_ready(size)) {
        return;
    }
    const Bytes data = _chip.access_read(_sbaddress, static_cast<Access>(size), size);
    _sbdata = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        _sbdata |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    if ((_sbcs & sbcs::autoincrement) != 0) {
        _sbaddress += size;
    }
}

void DebugModule::sb_write() {
    std::uint32_t size = 0;
    if (!sb_ready(size)) {
        return;
    }
    Bytes data(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(_sbdata >> (8 * i));
    }
    _chip.access_write(_sbaddress, static_cast<Access>(size), data);
    if ((_sbcs & sbcs::autoincrement) != 0) {
        _sbaddress += size;
    }
}

}  // namespace korvsim
