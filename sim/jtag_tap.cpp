// TAP controller and DTM registers.
#include "sim/jtag_tap.h"

#include <array>

namespace korvsim {

namespace {

using S = TapState;

// Next state for TMS low and TMS high, in the order of TapState.
constexpr std::array<std::array<S, 2>, 16> kNext{{
    {S::run_test_idle, S::test_logic_reset},
    {S::run_test_idle, S::select_dr},
    {S::capture_dr, S::select_ir},
    {S::shift_dr, S::exit1_dr},
    {S::shift_dr, S::exit1_dr},
    {S::pause_dr, S::update_dr},
    {S::pause_dr, S::exit2_dr},
    {S::shift_dr, S::update_dr},
    {S::run_test_idle, S::select_dr},
    {S::capture_ir, S::test_logic_reset},
    {S::shift_ir, S::exit1_ir},
    {S::shift_ir, S::exit1_ir},
    {S::pause_ir, S::update_ir},
    {S::pause_ir, S::exit2_ir},
    {S::shift_ir, S::update_ir},
    {S::run_test_idle, S::select_dr},
}};

constexpr unsigned kIrLength = 5;
constexpr unsigned kDmiLength = kDmiAbits + 34;
// DTMCS: version 1 (0.13), abits, no idle cycles needed, DMI status always clean.
constexpr std::uint32_t kDtmcs = 1u | kDmiAbits << 4;

}  // namespace

void JtagTap::clock(bool tms, bool tdi) {
    if (_state == S::shift_dr || _state == S::shift_ir) {
        _shift = (_shift >> 1) | (static_cast<std::uint64_t>(tdi) << (_length - 1));
    }
    _state = kNext[static_cast<std::size_t>(_state)][tms ? 1 : 0];
    switch (_state) {
        case S::test_logic_reset:
            _ir = kIrIdcode;
            break;
        case S::capture_ir:
            _shift = 0b00001;  // the capture pattern every IR must show in its two low bits
            _length = kIrLength;
            break;
        case S::update_ir:
            _ir = static_cast<std::uint32_t>(_shift);
            break;
        case S::capture_dr:
            capture_dr();
            break;
        case S::update_dr:
            update_dr();
            break;
        default:
            break;
    }
}

void JtagTap::reset() {
    _state = S::test_logic_reset;
    _ir = kIrIdcode;
}

bool JtagTap::tdo() const {
    return (_state == S::shift_dr || _state == S::shift_ir) && (_shift & 1) != 0;
}

void JtagTap::capture_dr() {
    switch (_ir) {
        case kIrIdcode:
            _shift = _idcode;
            _length = 32;
            break;
        case kIrDtmcs:
            _shift = kDtmcs;
            _length = 32;
            break;
        case kIrDmi:
            // op 0: the previous operation succeeded; the module is never busy.
            _shift = static_cast<std::uint64_t>(_dmi_address) << 34 |
                     static_cast<std::uint64_t>(_dmi_data) << 2;
            _length = kDmiLength;
            break;
        default:  // BYPASS and every instruction the TAP does not implement
            _shift = 0;
            _length = 1;
            break;
    }
}

void JtagTap::update_dr() {
    if (_ir != kIrDmi) {
        return;  // DTMCS writes (dmireset, dmihardreset) have nothing to clear here
    }
    const auto op = static_cast<unsigned>(_shift & 3);
    const auto data = static_cast<std::uint32_t>(_shift >> 2);
    const auto address = static_cast<std::uint32_t>(_shift >> 34) & ((1u << kDmiAbits) - 1);
    if (op == 1) {
        _dmi_address = address;
        _dmi_data = _dmi.dmi_read(address);
    } else if (op == 2) {
        _dmi_address = address;
        _dmi.dmi_write(address, data);
        _dmi_data = data;
    }
}

}  // namespace korvsim
