// The debug module's registers and run control.
#include "sim/debug_module.h"

namespace korvsim {

namespace {

constexpr std::uint32_t bit(unsigned n) {
    return 1u << n;
}

// dmcontrol
constexpr std::uint32_t kHaltreq = bit(31);
constexpr std::uint32_t kResumereq = bit(30);
constexpr std::uint32_t kAckhavereset = bit(28);
constexpr std::uint32_t kNdmreset = bit(1);
constexpr std::uint32_t kDmactive = bit(0);

// dmstatus
constexpr std::uint32_t kAllhavereset = bit(19) | bit(18);
constexpr std::uint32_t kAllresumeack = bit(17) | bit(16);
constexpr std::uint32_t kAllunavail = bit(13) | bit(12);
constexpr std::uint32_t kAllrunning = bit(11) | bit(10);
constexpr std::uint32_t kAllhalted = bit(9) | bit(8);
constexpr std::uint32_t kAuthenticated = bit(7);
constexpr std::uint32_t kVersion013 = 2;

// abstractcs: one data register, no program buffer, never busy.
constexpr std::uint32_t kDatacount = 1;

constexpr std::uint32_t kDcsrCauseHaltreq = 3;
constexpr std::uint32_t kDcsrCauseStep = 4;
constexpr std::uint32_t kDcsrStep = bit(2);

}  // namespace

std::uint32_t DebugModule::dmi_read(std::uint32_t address) {
    switch (address) {
        case dm::data0:
            return _data0;
        case dm::dmcontrol:
            // haltreq and resumereq read as zero; hasel and hartsel are not implemented, so
            // the one hart is always selected.
            return (_ndmreset ? kNdmreset : 0) | (_dmactive ? kDmactive : 0);
        case dm::dmstatus:
            return read_dmstatus();
        case dm::hartinfo:
            return 0;  // no data registers shadowed in memory, no dscratch
        case dm::abstractcs:
            return static_cast<std::uint32_t>(_cmderr) << 8 | kDatacount;
        case dm::sbcs:
            return _sbcs | _sberror << 12 | 1u << 29 /* sbversion */ | 32u << 5 /* sbasize */ |
                   0x7 /* 8, 16 and 32-bit accesses */;
        case dm::sbaddress0:
            return _sbaddress;
        case dm::sbdata0: {
            const std::uint32_t value = _sbdata;
            if ((_sbcs & sbcs::readondata) != 0) {
                sb_read();
            }
            return value;
        }
        case dm::haltsum0:
            return _chip.halted() ? 1 : 0;
        default:
            return 0;  // registers of features the module lacks read as zero
    }
}

void DebugModule::dmi_write(std::uint32_t address, std::uint32_t value) {
    switch (address) {
        case dm::data0:
            _data0 = value;
            break;
        case dm::dmcontrol:
            write_dmcontrol(value);
            break;
        case dm::abstractcs:
            _cmderr = static_cast<CmdErr>(static_cast<std::uint32_t>(_cmderr) &
                                          ~((value >> 8) & 7));  // write 1 to clear
            break;
        case dm::command:
            run_command(value);
            break;
        case dm::sbcs:
            write_sbcs(value);
            break;
        case dm::sbaddress0:
            _sbaddress = value;
            if ((_sbcs & sbcs::readonaddr) != 0) {
                sb_read();
            }
            break;
        case dm::sbdata0:
            _sbdata = value;
            sb_write();
            break;
        default:
            break;  // writes to absent features are ignored
    }
}

void DebugModule::detach() {
    reset_session();
    if (_chip.halted() && !_chip.core().held_in_reset) {
        _chip.resume();
    }
}

// The module's own reset (dmactive low): the session's state goes; the hart keeps its registers
// and its run state, and a reset pulse left half-way is released.
void DebugModule::reset_session() {
    if (_ndmreset) {
        _chip.set_reset_pin(true);
    }
    _dmactive = false;
    _haltreq = false;
    _ndmreset = false;
    _resumeack = false;
    _cmderr = CmdErr::none;
    _data0 = 0;
    _sbcs = 0;
    _sberror = 0;
    _sbaddress = 0;
    _sbdata = 0;
}

void DebugModule::write_dmcontrol(std::uint32_t value) {
    if ((value & kDmactive) == 0) {
        reset_session();
        return;
    }
    _dmactive = true;
    _haltreq = (value & kHaltreq) != 0;
    if ((value & kAckhavereset) != 0) {
        _havereset = false;
    }
    const bool ndmreset = (value & kNdmreset) != 0;
    if (ndmreset && !_ndmreset) {
        _chip.set_reset_pin(false);
    } else if (!ndmreset && _ndmreset) {
        // A debugger pulses ndmreset in two back-to-back writes: the release restarts the hart
        // and halts it at once when the halt request is still set ("reset halt").
        _chip.set_reset_pin(true, _haltreq);
        _havereset = true;
        _dcsr_cause = _haltreq ? kDcsrCauseHaltreq : 0;
    }
    _ndmreset = ndmreset;
    if (_ndmreset) {
        return;
    }
    if (_haltreq) {
        if (!_chip.halted()) {
            _chip.halt();
            _dcsr_cause = kDcsrCauseHaltreq;
        }
    } else if ((value & kResumereq) != 0) {
        _resumeack = false;
        if (_chip.halted()) {
            _chip.resume();
        }
        _resumeack = !_chip.halted();
        if (_resumeack && (_dcsr_writable & kDcsrStep) != 0) {
            _chip.halt();  // a single step: the core runs no code, so it halts where it was
            _dcsr_cause = kDcsrCauseStep;
        }
    }
}

std::uint32_t DebugModule::read_dmstatus() const {
    std::uint32_t status = kVersion013 | kAuthenticated;
    if (_chip.core().held_in_reset) {
        status |= kAllunavail;
    } else {
        status |= _chip.halted() ? kAllhalted : kAllrunning;
    }
    if (_resumeack) {
        status |= kAllresumeack;
    }
    if (_havereset) {
        status |= kAllhavereset;
    }
    return status;
}

}  // namespace korvsim
