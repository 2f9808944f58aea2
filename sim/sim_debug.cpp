// The debug port of the simulated chip: sized memory accesses, halt and resume, resets and the
// core registers a probe writes to start a loaded image.
#include <utility>

#include "core/korv_error.h"
#include "sim/sim_chip.h"
#include "sim/sim_crypto.h"

namespace korvsim {

namespace {

constexpr std::uint32_t kRiscvWfi = 0x10500073;
constexpr std::uint32_t kRiscvJumpBack4 = 0xFFDFF06F;
// The placeholder loader's idle loop lies this close to the load address in every layout a
// host writes it in (from file byte 192 on, or as the segment data alone).
constexpr std::uint32_t kLoaderSearch = 512;

void check_alignment(std::uint32_t addr, Access width, std::size_t bytes) {
    auto w = static_cast<std::uint32_t>(width);
    if (addr % w != 0 || bytes % w != 0) {
        throw KorvError("misaligned " + std::to_string(w * 8) + "-bit access");
    }
}

}  // namespace

void SimChip::access_write(std::uint32_t addr, Access width, const Bytes& data) {
    check_alignment(addr, width, data.size());
    memory_write(addr, data);
}

Bytes SimChip::access_read(std::uint32_t addr, Access width, std::size_t count) const {
    check_alignment(addr, width, count);
    return memory_read(addr, count);
}

void SimChip::halt() {
    _core.halted = true;
}

void SimChip::resume() {
    if (_core.held_in_reset) {
        return;
    }
    _core.halted = false;
    // A core that sits at a PC in the load area runs the loader once it is there, whether the
    // PC was just set or the core has been spinning there since a reset. A PC moved anywhere
    // else ends in the boot ROM: from its reset PC, or by the watchdog after the core ran off.
    const bool moved = std::exchange(_core.pc_moved, false);
    if (moved || _mode != Mode::flash_loader) {
        if (loader_entry(_core.pc)) {
            enter_flash_loader();
        } else if (moved) {
            reset();
        }
    }
    if (_core.pending_mailbox >= 0) {
        auto index = static_cast<std::size_t>(_core.pending_mailbox);
        _core.pending_mailbox = -1;
        serve_mailbox(index);
    }
}

void SimChip::core_reset(bool halt_after) {
    restart_core();
    _core.halted = true;
    if (!halt_after) {
        resume();
    }
}

void SimChip::set_reset_pin(bool high, bool halt_on_release) {
    if (!high) {
        _core.held_in_reset = true;
        return;
    }
    if (_core.held_in_reset) {
        _core.held_in_reset = false;
        core_reset(halt_on_release);
    }
}

void SimChip::write_core_register(CoreRegister reg, std::uint32_t value) {
    if (reg == CoreRegister::sp) {
        _core.sp = value;
        return;
    }
    _core.pc = value;
    _core.pc_moved = true;
}

// Back to the reset PC; RAM keeps its contents, as SRAM does across a reset.
void SimChip::restart_core() {
    reset();
    _core.pc = _traits->reset_pc;
    _core.pc_moved = true;
}

// The PC lies in the placeholder loader written at the load address, at or before its idle loop.
bool SimChip::loader_entry(std::uint32_t pc) const {
    Bytes ram = ram_read(kLoaderLoadAddr, kLoaderSearch);
    for (std::uint32_t at = 0; at + 8 <= kLoaderSearch; at += 4) {
        if (get_le32(ram, at) == kRiscvWfi && get_le32(ram, at + 4) == kRiscvJumpBack4) {
            return pc >= kLoaderLoadAddr && pc <= kLoaderLoadAddr + at && pc % 4 == 0;
        }
    }
    return false;
}

}  // namespace korvsim
