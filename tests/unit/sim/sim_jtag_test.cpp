// korvsim's JTAG port below OpenOCD: the TAP through remote_bitbang characters, and the debug
// module's answers that a debugger relies on (cmderr values, system bus access, the reset
// pulse), plus a mailbox hand-shake word written byte by byte as "mwb" writes it.
#include <gtest/gtest.h>

#include "sim/debug_module.h"
#include "sim/jtag_server.h"
#include "sim/korvsim_cli.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;
using korvsim::CmdErr;
using korvsim::DebugModule;
namespace dm = korvsim::dm;

namespace {

using Chip = TypedChip;

// remote_bitbang characters for one TCK cycle: TCK low, then high with the same TMS and TDI.
std::string cycle(bool tms, bool tdi) {
    const char pins = static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
    return {pins, static_cast<char>(pins + 4)};
}

TEST(SimJtag, IdcodeAfterTestLogicReset) {
    Chip chip("kr530");
    korvsim::JtagServer server(*chip.sim, 0);
    std::string in;
    for (bool tms : {true, true, true, true, true, false, true, false, false}) {
        in += cycle(tms, false);  // Test-Logic-Reset, Run-Test/Idle, Select-DR, Capture, Shift
    }
    for (int bit = 0; bit < 32; ++bit) {
        in += "R" + cycle(bit == 31, false);
    }
    const std::string tdo = server.feed(in);
    ASSERT_EQ(tdo.size(), 32u);
    std::uint32_t id = 0;
    for (int bit = 0; bit < 32; ++bit) {
        id |= static_cast<std::uint32_t>(tdo[bit] == '1') << bit;
    }
    EXPECT_EQ(id, korvsim::jtag_idcode("kr530"));
}

constexpr std::uint32_t kActive = 1;
constexpr std::uint32_t kHaltreq = 1u << 31;
constexpr std::uint32_t kResumereq = 1u << 30;
// Access Register, 32-bit, transfer; regno in the low 16 bits.
constexpr std::uint32_t kRead32 = 2u << 20 | 1u << 17;

struct CommandCase {
    const char* name;
    bool halted;
    std::uint32_t command;
    CmdErr cmderr;
};

class SimJtagCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SimJtagCommand, CmderrAsADebuggerExpects) {
    Chip chip("kr310");
    DebugModule module(*chip.sim);
    module.dmi_write(dm::dmcontrol, kActive | (GetParam().halted ? kHaltreq : 0));
    module.dmi_write(dm::command, GetParam().command);
    EXPECT_EQ(module.dmi_read(dm::abstractcs) >> 8 & 7,
              static_cast<std::uint32_t>(GetParam().cmderr));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SimJtagCommand,
    ::testing::Values(
        CommandCase{"Misa", true, kRead32 | 0x301, CmdErr::none},
        CommandCase{"Gpr", true, kRead32 | 0x1008, CmdErr::none},
        // 64-bit: "not supported" tells the debugger the hart is RV32.
        CommandCase{"Gpr64", true, 3u << 20 | 1u << 17 | 0x1008, CmdErr::not_supported},
        // An absent CSR (the trigger select) is an exception, not "not supported".
        CommandCase{"AbsentCsr", true, kRead32 | 0x7a0, CmdErr::exception},
        CommandCase{"Fpr", true, kRead32 | 0x1020, CmdErr::exception},
        CommandCase{"Running", false, kRead32 | 0x301, CmdErr::halt_resume},
        CommandCase{"Postexec", true, kRead32 | 1u << 18 | 0x1008, CmdErr::not_supported},
        CommandCase{"QuickAccess", true, 1u << 24, CmdErr::not_supported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimJtag, DpcIsThePcAndResumeStartsTheLoader) {
    Chip chip("kr310");
    korvsim::MkimageArgs args;
    args.chip = "kr310";
    const Bytes file = korvsim::build_ram_image(korvsim::make_image_spec(args));
    chip.sim->memory_write(korvsim::kLoaderLoadAddr, Bytes(file.begin() + 192, file.end()));
    DebugModule module(*chip.sim);
    module.dmi_write(dm::dmcontrol, kActive | kHaltreq);
    module.dmi_write(dm::data0, korvsim::kLoaderLoadAddr);
    module.dmi_write(dm::command, kRead32 | 1u << 16 | 0x7b1);  // write dpc
    module.dmi_write(dm::command, kRead32 | 0x7b1);
    EXPECT_EQ(module.dmi_read(dm::data0), korvsim::kLoaderLoadAddr);
    module.dmi_write(dm::dmcontrol, kActive | kResumereq);
    EXPECT_EQ(module.dmi_read(dm::dmstatus) & (3u << 16), 3u << 16);  // allresumeack
    EXPECT_EQ(chip.sim->mode(), korvsim::Mode::flash_loader);
}

TEST(SimJtag, SystemBusWordsWithAutoIncrement) {
    Chip chip("kr310");
    DebugModule module(*chip.sim);
    module.dmi_write(dm::dmcontrol, kActive);
    module.dmi_write(dm::sbcs, 2u << 17 | 1u << 16);  // 32-bit, auto-increment
    module.dmi_write(dm::sbaddress0, 0x22010000);
    for (std::uint32_t word : {0x11111111u, 0x22222222u, 0x33333333u}) {
        module.dmi_write(dm::sbdata0, word);
    }
    // Read on address and on data: the debugger reads n - 1 words, then the last one with read
    // on data off, so the bus is never read past the block.
    module.dmi_write(dm::sbcs, 1u << 20 | 2u << 17 | 1u << 16 | 1u << 15);
    module.dmi_write(dm::sbaddress0, 0x22010000);
    EXPECT_EQ(module.dmi_read(dm::sbdata0), 0x11111111u);
    EXPECT_EQ(module.dmi_read(dm::sbdata0), 0x22222222u);
    module.dmi_write(dm::sbcs, 2u << 17 | 1u << 16);
    EXPECT_EQ(module.dmi_read(dm::sbdata0), 0x33333333u);
    EXPECT_EQ(module.dmi_read(dm::sbaddress0), 0x2201000Cu);
    module.dmi_write(dm::sbaddress0, 0x22010001);
    module.dmi_write(dm::sbdata0, 0);
    EXPECT_EQ(module.dmi_read(dm::sbcs) >> 12 & 7, 3u) << "misaligned word: sberror 3";
    EXPECT_EQ(chip.sim->memory_read(0x22010000, 4), (Bytes{0x11, 0x11, 0x11, 0x11}));
}

TEST(SimJtag, ResetPulseWithHaltRequestHaltsAtTheResetPc) {
    Chip chip("kr310");
    DebugModule module(*chip.sim);
    module.dmi_write(dm::dmcontrol, kActive | 1u << 28);      // ackhavereset
    module.dmi_write(dm::dmcontrol, kActive | kHaltreq | 2);  // ndmreset high
    module.dmi_write(dm::dmcontrol, kActive | kHaltreq);      // and low again
    const std::uint32_t status = module.dmi_read(dm::dmstatus);
    EXPECT_EQ(status & (3u << 8), 3u << 8) << "allhalted";
    EXPECT_EQ(status & (3u << 18), 3u << 18) << "allhavereset";
    EXPECT_EQ(chip.sim->core().pc, korvsim::kBootRomPc);
}

TEST(SimJtag, HandshakeWordWrittenByteByByteIsServed) {
    LoaderChip loader([] {
        korvsim::ChipConfig config;
        config.chip = "kr310";
        return config;
    }());
    loader.chip->access_write(0x4201C000, korvsim::Access::u8, {0x00});
    for (std::uint8_t i = 0; i < 4; ++i) {
        const std::uint8_t hrdy[] = {0x48, 0x52, 0x44, 0x59};
        loader.chip->access_write(0x4201BFF0 + i, korvsim::Access::u8, {hrdy[i]});
    }
    EXPECT_EQ(loader.chip->memory_read(0x4201BFF0, 4), (Bytes{0x53, 0x41, 0x43, 0x4B}));
    EXPECT_EQ(loader.chip->memory_read(0x4201C000, 2), ok());
}

}  // namespace
