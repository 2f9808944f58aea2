// The simulated chip's debug port: sized accesses, starting the flash loader from RAM the way
// each probe does, the mailboxes per chip type, and the socket's request language.
#include <gtest/gtest.h>

#include "core/korv_error.h"
#include "sim/debug_server.h"
#include "sim/korvsim_cli.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;
using korvsim::Access;
using korvsim::CoreRegister;
using korvsim::Mode;

namespace {

const Bytes kHrdy = {0x48, 0x52, 0x44, 0x59};
const Bytes kSack = {0x53, 0x41, 0x43, 0x4B};

// The placeholder loader file as korvsim builds it, from byte 192 on: what a probe writes.
Bytes probe_part_of_loader(const std::string& chip) {
    korvsim::MkimageArgs args;
    args.chip = chip;
    Bytes file = korvsim::build_ram_image(korvsim::make_image_spec(args));
    return Bytes(file.begin() + 192, file.end());
}

std::uint32_t word(const Bytes& data, std::size_t at) {
    return korvsim::get_le32(data, at);
}

using Chip = TypedChip;

TEST(SimDebug, WordAccessesMustBeAligned) {
    Chip chip("kr310");
    EXPECT_THROW(chip.sim->access_write(0x22010001, Access::u32, Bytes(4)), KorvError);
    EXPECT_THROW(chip.sim->access_read(0x22010000, Access::u32, 6), KorvError);
    EXPECT_THROW(chip.sim->access_read(0x22010001, Access::u16, 2), KorvError);
    chip.sim->access_write(0x22010001, Access::u8, {1, 2, 3});
    EXPECT_EQ(chip.sim->access_read(0x22010000, Access::u32, 4), (Bytes{0, 1, 2, 3}));
}

struct StartCase {
    const char* chip;
    bool use_entry_word;  // kr530 family: PC from the loader's own entry word
};

class SimDebugStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SimDebugStart, LoaderRunsWhenThePcPointsIntoIt) {
    Chip chip(GetParam().chip);
    const Bytes image = probe_part_of_loader(GetParam().chip);
    chip.sim->halt();
    chip.sim->access_write(korvsim::kLoaderLoadAddr, Access::u32, image);
    const std::uint32_t pc = GetParam().use_entry_word ? word(image, 4) : korvsim::kLoaderLoadAddr;
    chip.sim->write_core_register(CoreRegister::pc, pc);
    chip.sim->write_core_register(CoreRegister::sp, word(image, 0));
    EXPECT_EQ(chip.sim->mode(), Mode::boot_rom) << "nothing runs while halted";
    chip.sim->resume();
    EXPECT_EQ(chip.sim->mode(), Mode::flash_loader);
    chip.sim->halt();
    chip.sim->write_core_register(CoreRegister::pc, 0x30000000);
    chip.sim->resume();
    EXPECT_EQ(chip.sim->mode(), Mode::boot_rom) << "a stray PC ends in the boot ROM";
}

INSTANTIATE_TEST_SUITE_P(Chips, SimDebugStart,
                         ::testing::Values(StartCase{"kr310", false}, StartCase{"kr420e", false},
                                           StartCase{"kr530", true}, StartCase{"kr532rt", true}));

TEST(SimDebug, Kr530ResetStartsAtTheLoadAddress) {
    Chip chip("kr530");
    chip.sim->access_write(korvsim::kLoaderLoadAddr, Access::u32, probe_part_of_loader("kr530"));
    chip.sim->core_reset(true);
    EXPECT_TRUE(chip.sim->halted());
    chip.sim->resume();
    EXPECT_EQ(chip.sim->mode(), Mode::flash_loader) << "no PC write: the reset PC is the RAM";
    Chip other("kr310");
    other.sim->access_write(korvsim::kLoaderLoadAddr, Access::u32, probe_part_of_loader("kr310"));
    other.sim->set_reset_pin(false);
    EXPECT_TRUE(other.sim->halted());
    other.sim->set_reset_pin(true);
    EXPECT_EQ(other.sim->mode(), Mode::boot_rom) << "kr310 restarts in its boot ROM";
}

struct MailboxCase {
    const char* chip;
    std::uint32_t handshake;
    std::uint32_t data;
};

class SimDebugMailbox : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(SimDebugMailbox, HrdyWhileHaltedIsServedOnResume) {
    LoaderChip loader([&] {
        korvsim::ChipConfig config;
        config.chip = GetParam().chip;
        return config;
    }());
    loader.chip->halt();
    loader.chip->access_write(GetParam().data, Access::u8, {0x00});
    loader.chip->access_write(GetParam().handshake, Access::u32, kHrdy);
    EXPECT_EQ(loader.chip->memory_read(GetParam().handshake, 4), kHrdy);
    loader.chip->resume();
    EXPECT_EQ(loader.chip->memory_read(GetParam().handshake, 4), kSack);
    EXPECT_EQ(loader.chip->memory_read(GetParam().data, 2), ok());
}

INSTANTIATE_TEST_SUITE_P(Probes, SimDebugMailbox,
                         ::testing::Values(MailboxCase{"kr310", 0x4201BFF0, 0x4201C000},
                                           MailboxCase{"kr420", 0x4202BFF0, 0x4202C000},
                                           MailboxCase{"kr530", 0x4201BFF0, 0x4201C000},
                                           MailboxCase{"kr530", 0x2204BBEC, 0x2204CC88},
                                           MailboxCase{"kr532rt", 0x2204BBEC, 0x2204CC88}));

struct RequestCase {
    std::vector<std::string> requests;
    std::string last_answer;
};

class SimDebugSocket : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SimDebugSocket, RequestLanguage) {
    Chip chip("kr310");
    const std::string path =
        (std::filesystem::temp_directory_path() / ("korvsim-debug-" + std::to_string(getpid())))
            .string();
    korvsim::DebugServer server(*chip.sim, path);
    std::string answer;
    for (const auto& request : GetParam().requests) {
        answer = server.answer(request);
    }
    EXPECT_EQ(answer, GetParam().last_answer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimDebugSocket,
    ::testing::Values(
        RequestCase{{"WRITE 32 22010000 0102030405060708", "READ 8 22010001 3"}, "OK 020304"},
        RequestCase{{"READ 32 22010002 4"}, "ERR misaligned 32-bit access"},
        RequestCase{{"HALT", "HALTED"}, "OK 1"}, RequestCase{{"HALT", "RESUME", "HALTED"}, "OK 0"},
        RequestCase{{"RESETPIN 0", "HALTED"}, "OK 1"}, RequestCase{{"WREG pc 22010000"}, "OK"},
        RequestCase{{"WREG r5 1"}, "ERR unknown register r5"}, RequestCase{{"CHIP"}, "OK kr310"},
        RequestCase{{"FLY"}, "ERR unknown request FLY"}));

}  // namespace
