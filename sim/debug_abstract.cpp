// The debug module's Access Register abstract command and the hart registers behind it: the
// 32 GPRs (x2 is the core's stack pointer), dpc (the core's PC), dcsr, misa and the plain
// machine CSRs a debugger reads. Only 32-bit accesses exist on this RV32 hart.
#include "sim/debug_module.h"

namespace korvsim {

namespace {

constexpr std::uint32_t kRegGprFirst = 0x1000;
constexpr std::uint32_t kRegGprEnd = 0x1020;
constexpr std::uint32_t kAarsize32 = 2;

constexpr std::uint32_t kCsrMstatus = 0x300;
constexpr std::uint32_t kCsrMisa = 0x301;
constexpr std::uint32_t kCsrDcsr = 0x7b0;
constexpr std::uint32_t kCsrDpc = 0x7b1;
constexpr std::uint32_t kCsrMvendorid = 0xf11;

// RV32 with the I, M, A and C extensions.
constexpr std::uint32_t kMisa = 0x40001105;
// dcsr: debug version 4 (external debug support 0.13) and machine mode, the only mode; cause is
// read-only, the ebreak, step and count/time control bits are kept as written.
constexpr std::uint32_t kDcsrXdebugver = 4u << 28;
constexpr std::uint32_t kDcsrPrvMachine = 3;
constexpr std::uint32_t kDcsrWritable = 0xBE14;  // ebreakm/s/u, stepie, stopcount, stoptime,
                                                 // mprven, step

// Machine CSRs that exist as plain storage: status, trap setup and handling, the ID registers.
constexpr std::uint32_t kPlainCsrs[] = {0x300, 0x304, 0x305, 0x340, 0x341, 0x342,
                                        0x343, 0x344, 0xf11, 0xf12, 0xf13, 0xf14};

bool plain_csr(std::uint32_t csr) {
    for (std::uint32_t known : kPlainCsrs) {
        if (known == csr) {
            return true;
        }
    }
    return false;
}

}  // namespace

void DebugModule::run_command(std::uint32_t command) {
    if (_cmderr != CmdErr::none) {
        return;  // a command is ignored until the debugger has cleared the last error
    }
    const std::uint32_t cmdtype = command >> 24;
    const std::uint32_t aarsize = (command >> 20) & 7;
    const bool postexec = (command >> 18) & 1;
    const bool transfer = (command >> 17) & 1;
    const bool write = (command >> 16) & 1;
    const std::uint32_t regno = command & 0xFFFF;
    if (cmdtype != 0 || postexec || (transfer && aarsize != kAarsize32)) {
        _cmderr = CmdErr::not_supported;  // only Access Register, no program buffer, RV32
        return;
    }
    if (!_chip.halted() || _chip.core().held_in_reset) {
        _cmderr = CmdErr::halt_resume;
        return;
    }
    // aarpostincrement needs no work: without abstractauto the next command names its register.
    if (transfer) {
        _cmderr = access_register(regno, write);
    }
}

CmdErr DebugModule::access_register(std::uint32_t regno, bool write) {
    if (regno >= kRegGprFirst && regno < kRegGprEnd) {
        const std::uint32_t index = regno - kRegGprFirst;
        if (index == 2) {
            if (write) {
                _chip.write_core_register(CoreRegister::sp, _data0);
            } else {
                _data0 = _chip.core().sp;
            }
        } else if (write) {
            _gpr[index] = index == 0 ? 0 : _data0;
        } else {
            _data0 = _gpr[index];
        }
        return CmdErr::none;
    }
    if (regno >= kRegGprFirst) {
        return CmdErr::exception;  // no floating-point or custom registers
    }
    if (write) {
        return write_csr(regno, _data0) ? CmdErr::none : CmdErr::exception;
    }
    return read_csr(regno, _data0) ? CmdErr::none : CmdErr::exception;
}

bool DebugModule::read_csr(std::uint32_t csr, std::uint32_t& value) const {
    switch (csr) {
        case kCsrMisa:
            value = kMisa;
            return true;
        case kCsrDcsr:
            value = kDcsrXdebugver | _dcsr_cause << 6 | _dcsr_writable | kDcsrPrvMachine;
            return true;
        case kCsrDpc:
            value = _chip.core().pc;
            return true;
        default:
            if (!plain_csr(csr)) {
                return false;
            }
            auto it = _csr.find(csr);
            value = it == _csr.end() ? (csr == kCsrMstatus ? 0x1800u : 0u) : it->second;
            return true;
    }
}

bool DebugModule::write_csr(std::uint32_t csr, std::uint32_t value) {
    switch (csr) {
        case kCsrMisa:
            return true;  // fixed: writes are ignored
        case kCsrDcsr:
            _dcsr_writable = value & kDcsrWritable;
            return true;
        case kCsrDpc:
            // Only a changed PC counts as moved: the chip treats a moved PC outside the loaded
            // flash loader as a jump back into its boot ROM.
            if (value != _chip.core().pc) {
                _chip.write_core_register(CoreRegister::pc, value);
            }
            return true;
        default:
            if (!plain_csr(csr)) {
                return false;
            }
            if (csr < kCsrMvendorid) {  // the ID registers are read-only
                _csr[csr] = value;
            }
            return true;
    }
}

}  // namespace korvsim
