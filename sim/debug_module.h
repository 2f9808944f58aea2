// The RISC-V debug module (external debug support 0.13.2) of the simulated chip: the subset a
// debugger needs to examine the one hart, halt, resume and reset it, reach its registers through
// the Access Register abstract command, and read and write memory through system bus access.
// Memory goes through the chip's debug port, so the RAM mailbox and the flash loader start work
// as they do over the debug socket. What it refuses is listed in sim/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/jtag_tap.h"
#include "sim/sim_chip.h"

namespace korvsim {

// DMI register addresses.
namespace dm {
inline constexpr std::uint32_t data0 = 0x04;
inline constexpr std::uint32_t dmcontrol = 0x10;
inline constexpr std::uint32_t dmstatus = 0x11;
inline constexpr std::uint32_t hartinfo = 0x12;
inline constexpr std::uint32_t abstractcs = 0x16;
inline constexpr std::uint32_t command = 0x17;
inline constexpr std::uint32_t sbcs = 0x38;
inline constexpr std::uint32_t sbaddress0 = 0x39;
inline constexpr std::uint32_t sbdata0 = 0x3c;
inline constexpr std::uint32_t haltsum0 = 0x40;
}  // namespace dm

// sbcs fields.
namespace sbcs {
inline constexpr std::uint32_t readonaddr = 1u << 20;
inline constexpr std::uint32_t access_mask = 7u << 17;
inline constexpr std::uint32_t autoincrement = 1u << 16;
inline constexpr std::uint32_t readondata = 1u << 15;
}  // namespace sbcs

// abstractcs.cmderr values.
enum class CmdErr : std::uint32_t {
    none = 0,
    busy = 1,
    not_supported = 2,
    exception = 3,
    halt_resume = 4
};

class DebugModule : public Dmi {
  public:
    // The chip must outlive the module.
    explicit DebugModule(SimChip& chip) : _chip(chip) {}

    std::uint32_t dmi_read(std::uint32_t address) override;
    void dmi_write(std::uint32_t address, std::uint32_t value) override;

    // A debugger went away: the module forgets its session (dmactive off) and a halted hart
    // runs again, as it does when a probe on the debug socket detaches.
    void detach();

  private:
    void reset_session();
    void write_dmcontrol(std::uint32_t value);
    std::uint32_t read_dmstatus() const;

    // debug_abstract.cpp: the Access Register command and the hart's registers.
    void run_command(std::uint32_t command);
    CmdErr access_register(std::uint32_t regno, bool write);
    bool read_csr(std::uint32_t csr, std::uint32_t& value) const;
    bool write_csr(std::uint32_t csr, std::uint32_t value);

    // debug_sysbus.cpp: system bus access.
    void write_sbcs(std::uint32_t value);
    void sb_read();
    void sb_write();
    bool sb_ready(std::uint32_t& size);

    SimChip& _chip;
    bool _dmactive = false;
    bool _haltreq = false;
    bool _ndmreset = false;
    bool _havereset = true;  // the hart came out of its power-on reset
    bool _resumeack = false;
    CmdErr _cmderr = CmdErr::none;
    std::uint32_t _data0 = 0;

    std::array<std::uint32_t, 32> _gpr{};
    std::uint32_t _dcsr_writable = 0;
    std::uint32_t _dcsr_cause = 0;
    std::map<std::uint32_t, std::uint32_t> _csr;  // the plain machine CSRs that were written

    std::uint32_t _sbcs = 0;  // the writable fields; sberror and sbbusyerror apart
    std::uint32_t _sberror = 0;
    std::uint32_t _sbaddress = 0;
    std::uint32_t _sbdata = 0;
};

}  // namespace korvsim
