// korvsim as a program: a host opens its pty as a raw serial port, hand-shakes, loads the
// placeholder flash loader, programs flash and reads it back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "e2e/sim/sim_serial.h"
#include "support/korvsim_process.h"
#include "support/test_data.h"
#include "unit/sim/sim_wire.h"

using namespace simtest;

namespace {

using loomtest::read_file;

// Runs the simulator as a separate process and talks to it through its pty. A test that exchanges
// bytes starts a KorvsimProcess, opens a RawSerial on its port and hand-shakes before any command.
// start_loader then sends the image through the boot ROM and runs it, after which loader_cmd
// applies. Answers are compared as whole byte strings.
std::string loader_path(const char* chip, const char* xtal) {
    return std::string(LOOM_BUILD_DIR) + "/bin/chips/" + chip + "/eflash_loader/eflash_loader_" +
           xtal + ".bin";
}

// Looks for the acknowledgement anywhere in what arrives, so stray bytes around it do no harm. The
// read ends after 200 ms of silence; with no bytes at all the result is false.
bool handshake(RawSerial& port) {
    port.write(Bytes(69, 0x55));
    Bytes got = port.read(100, 200);
    const Bytes answer = ok();
    return std::search(got.begin(), got.end(), answer.begin(), answer.end()) != got.end();
}

// The result keeps the "OK" and the two length bytes, so the data starts at index 4.
Bytes boot_info(RawSerial& port) {
    return port.transact(cmd(0x10, {}, false), true);
}

// Hand-shakes with the boot ROM and starts the placeholder flash loader.
void start_loader(RawSerial& port, const char* chip = "kr310", const char* xtal = "40m") {
    ASSERT_TRUE(handshake(port));
    Bytes image = read_file(loader_path(chip, xtal));
    ASSERT_FALSE(image.empty()) << loader_path(chip, xtal);
    // The frame's first byte is its command id, which decides whether a length and data are read
    // after "OK". A wrong choice would leave bytes behind for the next answer.
    auto transact = [&port](const Bytes& frame) {
        return port.transact(frame, rom_response(frame[0]));
    };
    ASSERT_EQ(load_image(transact, *korvsim::find_chip_traits(chip), image, false, false), ok());
    ASSERT_EQ(port.transact(cmd(0x1A, {}, false), false), ok());
}

Bytes loader_cmd(RawSerial& port, std::uint8_t id, const Bytes& payload = {}) {
    return port.transact(cmd(id, payload), loader_response(id));
}

}  // namespace

TEST(SimPtyE2e, HostLoadsTheLoaderWritesFlashAndTheFlashFileChanges) {
    KorvsimProcess sim;
    RawSerial port(sim.port());
    start_loader(port);
    EXPECT_EQ(boot_info(port), response({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(loader_cmd(port, 0x36), response({0xC8, 0x40, 0x16, 0x00}));

    Bytes data(5000);
    // Mixing in the high byte makes neighbouring 256-byte blocks differ: index 0 gives 0, index
    // 256 gives 1. Data shifted by a block would show.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    // The second word is the address of the last byte, not one past it: 5000 bytes end at 0x1000 +
    // 4999.
    EXPECT_EQ(loader_cmd(port, 0x30, words({0x1000, 0x1000 + 4999})), ok());
    EXPECT_EQ(
        loader_cmd(port, 0x31, cat(words({0x1000}), Bytes(data.begin(), data.begin() + 4000))),
        ok());
    EXPECT_EQ(
        loader_cmd(port, 0x31, cat(words({0x1000 + 4000}), Bytes(data.begin() + 4000, data.end()))),
        ok());
    EXPECT_EQ(loader_cmd(port, 0x3a), ok());
    EXPECT_EQ(loader_cmd(port, 0x32, words({0x1000, 4000})),
              response(Bytes(data.begin(), data.begin() + 4000)));
    EXPECT_EQ(loader_cmd(port, 0x32, words({0x1000 + 4000, 1000})),
              response(Bytes(data.begin() + 4000, data.end())));

    // The simulator is still running here, so the data must reach the file without waiting for its
    // exit.
    Bytes file = read_file(sim.flash_file());
    ASSERT_EQ(file.size(), 4u * 1024 * 1024);
    EXPECT_EQ(Bytes(file.begin() + 0x1000, file.begin() + 0x1000 + 5000), data);
    EXPECT_EQ(file[0xFFF], 0xFF);
    port.close();
    EXPECT_EQ(sim.stop(), 0);  // a clean end on SIGTERM
}

TEST(SimPtyE2e, ClosingThePortResetsToTheBootRomUnlessKeepLoader) {
    for (bool keep : {false, true}) {
        KorvsimProcess sim(keep ? std::vector<std::string>{"--keep-loader"}
                                : std::vector<std::string>{});
        {
            // The inner scope destroys this port before the next one opens; that close is the
            // event under test.
            RawSerial port(sim.port());
            start_loader(port);
        }
        RawSerial port(sim.port());
        ASSERT_TRUE(handshake(port));
        Bytes info = boot_info(port);
        ASSERT_GE(info.size(), 8u);
        // The running loader answers 0xFF as the first data byte, as the test above expects, so
        // this byte tells which side replied.
        EXPECT_EQ(info[4] == 0xFF, keep) << "keep-loader " << keep;
    }
}

TEST(SimPtyE2e, LogHasOneJsonLinePerFrame) {
    std::string log = testing::TempDir() + "sim_frames_" + std::to_string(getpid()) + ".jsonl";
    KorvsimProcess logged({"--log", log});
    {
        RawSerial port(logged.port());
        ASSERT_TRUE(handshake(port));
        boot_info(port);
    }
    // Stop the program before reading, so the log is complete.
    logged.stop();
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::remove(log.c_str());
    // Two exchanges, one line each way: the hand-shake, then the boot information query.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\"dir\":\"in\",\"cmd\":\"sync\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"cmd\":\"get_boot_info\",\"len\":4,\"baud\":115200,"),
              std::string::npos);
    EXPECT_NE(lines[2].find(",\"hex\":\"10000000\"}"), std::string::npos);
    EXPECT_NE(lines[3].find("\"dir\":\"out\""), std::string::npos);
}

TEST(SimPtyE2e, BaudLimitedLineStillCarriesLargeAnswers) {
    KorvsimProcess sim({"--baud-limit", "--max-payload", "8004"});  // reads of 8000 bytes
    RawSerial port(sim.port(), 2000000);
    start_loader(port);
    Bytes answer = loader_cmd(port, 0x32, words({0, 8000}));
    // Nothing was written to this flash, so it reads as 0xFF throughout.
    EXPECT_EQ(answer, response(Bytes(8000, 0xFF)));
}

TEST(SimPtyE2e, BadOptionsEndTheProgramWithoutReady) {
    EXPECT_THROW(KorvsimProcess({"--chip", "kr999"}), std::runtime_error);
    EXPECT_THROW(KorvsimProcess({"--fault", "explode:x"}), std::runtime_error);
}
