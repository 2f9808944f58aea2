// The JTAG TAP of the simulated chip, as a RISC-V debug transport module: the 16-state TAP
// controller, a 5-bit instruction register and the data registers IDCODE, DTMCS, DMI and BYPASS.
// DMI scans reach the debug module through the Dmi interface.
#pragma once

#include <cstdint>

namespace korvsim {

// The debug module side of the DMI: 7-bit register addresses, 32-bit values.
class Dmi {
  public:
    virtual ~Dmi() = default;
    virtual std::uint32_t dmi_read(std::uint32_t address) = 0;
    virtual void dmi_write(std::uint32_t address, std::uint32_t value) = 0;
};

enum class TapState {
    test_logic_reset,
    run_test_idle,
    select_dr,
    capture_dr,
    shift_dr,
    exit1_dr,
    pause_dr,
    exit2_dr,
    update_dr,
    select_ir,
    capture_ir,
    shift_ir,
    exit1_ir,
    pause_ir,
    exit2_ir,
    update_ir,
};

inline constexpr std::uint32_t kIrIdcode = 0x01;
inline constexpr std::uint32_t kIrDtmcs = 0x10;
inline constexpr std::uint32_t kIrDmi = 0x11;
inline constexpr std::uint32_t kIrBypass = 0x1f;
inline constexpr unsigned kDmiAbits = 7;

class JtagTap {
  public:
    // The Dmi must outlive the TAP.
    JtagTap(Dmi& dmi, std::uint32_t idcode) : _dmi(dmi), _idcode(idcode) {}

    // One rising edge of TCK with the given TMS and TDI.
    void clock(bool tms, bool tdi);
    // Test-Logic-Reset, as TRST or five clocks with TMS high bring it.
    void reset();
    // The TDO level between two rising edges.
    bool tdo() const;

    TapState state() const { return _state; }
    std::uint32_t instruction() const { return _ir; }

  private:
    void capture_dr();
    void update_dr();

    Dmi& _dmi;
    std::uint32_t _idcode;
    TapState _state = TapState::test_logic_reset;
    std::uint32_t _ir = kIrIdcode;
    std::uint64_t _shift = 0;  // the selected register's shift stage
    unsigned _length = 1;      // its length in bits
    // Outcome of the last DMI operation, captured by the next DMI scan.
    std::uint32_t _dmi_address = 0;
    std::uint32_t _dmi_data = 0;
};

}  // namespace korvsim
