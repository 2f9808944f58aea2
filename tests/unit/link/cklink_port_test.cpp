// The CK-Link link over a fake driver object, and the binding over the stand-in driver folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "link/kr_cklink_port.h"
#include "link/probebind/cklink.h"
#include "unit/link/fake_probe_memory.h"

using probebind::CKLinkDriver;
using probebind::CKLinkException;
using probebind::CKLinkOptions;
using probebind::CKLinkReset;

namespace {

// Tests the CK-Link link at two levels. The fake driver keeps memory, a halted flag and a log of
// calls, and it fails the running test if memory is touched while the core runs. The fixture gives
// it to a KorvCKLinkPort through a factory, together with a fake clock, so command, reply and
// timeout can be followed without a probe. The CKLinkBinding tests instead construct the real
// binding against a driver folder and check the exact error texts.
struct FakeDriver : CKLinkDriver {
    FakeProbeMemory memory;
    std::vector<std::string> calls;
    // halt() and resume() change this flag without an entry in calls, so tests look at the flag to
    // see whether the core runs.
    bool halted = false;
    bool target = false;

    void open() override {
        calls.push_back("open");
        target = true;
    }
    bool connected() override { return target; }
    bool close() override {
        calls.push_back("close");
        target = false;
        return true;
    }
    bool halt() override {
        halted = true;
        return true;
    }
    bool resume() override {
        halted = false;
        return true;
    }
    bool reset(CKLinkReset type) override {
        calls.push_back("reset " + std::to_string(static_cast<int>(type)));
        return true;
    }
    bool write_memory(std::uint64_t address, const Bytes& data) override {
        EXPECT_TRUE(halted) << "memory is written with the core halted";
        memory.write(static_cast<std::uint32_t>(address), data);
        return true;
    }
    Bytes read_memory(std::uint64_t address, std::size_t count) override {
        EXPECT_TRUE(halted) << "memory is read with the core halted";
        // Reads are logged by size alone and writes not at all, which is why an image load leaves
        // just the register write in the log.
        calls.push_back("read " + std::to_string(count));
        return memory.read(static_cast<std::uint32_t>(address), count);
    }
    bool write_cpu_reg(int num, std::uint32_t value) override {
        char text[40];
        std::snprintf(text, sizeof text, "reg %d %08x", num, value);
        calls.push_back(text);
        return true;
    }
};

class CKLinkPort : public ::testing::Test {
  protected:
    // Builds a new port on the same fake driver and initialises it. The log is cleared afterwards,
    // so a test sees just the calls it causes itself.
    KorvCKLinkPort& open(const std::string& chip, const std::string& sn = "CKLink_Lite 1A2B3C") {
        link = std::make_unique<KorvCKLinkPort>(clock,
                                                [this](const CKLinkOptions& o) -> CKLinkDriver& {
                                                    // The factory hands out a reference: the driver
                                                    // stays owned by the fixture. The recorded options
                                                    // also count how often a driver was asked for.
                                                    options.push_back(o);
                                                    return driver;
                                                });
        link->if_init({"42bf|b210", sn, 1000, chip, chip});
        driver.calls.clear();
        return *link;
    }
    FakeClock clock;
    FakeDriver driver;
    std::vector<CKLinkOptions> options;
    // Declared last and therefore destroyed first, while the clock and the driver it refers to
    // still exist.
    std::unique_ptr<KorvCKLinkPort> link;
};

TEST(CKLinkVidPid, PrefixAndSeparatorDoNotMatter) {
    const auto want = std::make_pair<std::uint16_t, std::uint16_t>(0x42BF, 0xB210);
    for (const char* text : {"42bf|b210", "0x42BF|0xB210", "42bf:b210"}) {
        EXPECT_EQ(parse_cklink_vidpid(text), want) << text;
    }
    // Rejected for a missing separator, an empty second half, a part that is not hex, and a value
    // beyond 16 bits: 0x142BF is 82623, above 65535.
    for (const char* text : {"42bf", "42bf|", "xyz|b210", "142bf|b210"}) {
        EXPECT_EQ(parse_cklink_vidpid(text), std::nullopt) << text;
    }
}

TEST_F(CKLinkPort, OpensWithTheDriverSettingsAndResetsTheChip) {
    // Built by hand instead of with open(), which would clear the very calls this test compares.
    link = std::make_unique<KorvCKLinkPort>(clock, [this](const CKLinkOptions& o) -> CKLinkDriver& {
        options.push_back(o);
        return driver;
    });
    link->if_init({"0x42bf|0xb210", "CKLink_Lite 1A2B3C", 1000, "kr530", "kr530"});
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].vid, 0x42BF);
    EXPECT_EQ(options[0].pid, 0xB210);
    EXPECT_EQ(options[0].sn, "CKLink_Lite 1A2B3C");
    EXPECT_EQ(options[0].arch, 2);
    EXPECT_EQ(options[0].cdi, 0);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"open", "reset 1"}));
    // Other probe and chip names, yet no second driver is requested: the port is already open.
    link->if_init({"0x42bf|0xb210", "other", 1000, "kr310", "kr310"});
    EXPECT_EQ(options.size(), 1u) << "a second open while open does nothing";
}

TEST_F(CKLinkPort, StartWritesTheRunAddressOnlyWhereTheChipNeedsIt) {
    // Neither argument reaches the register. The kr420 gets the fixed run address 0x22010000 in
    // register 32, even though another value is passed.
    open("kr420").set_pc_msp("deadbeef", "22020000");
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"reg 32 22010000"}));
    EXPECT_TRUE(driver.halted);
    open("kr530").set_pc_msp("deadbeef", "22020000");
    EXPECT_TRUE(driver.calls.empty()) << "kr530: only a halt";
    EXPECT_TRUE(driver.halted);
}

TEST_F(CKLinkPort, ResponseHeaderIsReadAsSixteenBytes) {
    open("kr530");
    driver.memory.places = {0x2204BBEC, 0x2204CC88};
    // Status "OK", then the length 3 with its low byte first, then the three data bytes. The port
    // still reads 16 bytes at once, more than the seven this reply has.
    Bytes block = {'O', 'K', 0x03, 0x00, 0xC8, 0x40, 0x16};
    driver.memory.replies.push_back(block);
    link->if_write({0x36, 0x00, 0x00, 0x00});
    const LinkResponse r = link->deal_response();
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.data, (Bytes{0xC8, 0x40, 0x16}));
    EXPECT_NE(std::find(driver.calls.begin(), driver.calls.end(), "read 16"), driver.calls.end());
    // Reading needs the core halted, as the fake insists, so the port has to resume it afterwards.
    EXPECT_FALSE(driver.halted);
}

TEST_F(CKLinkPort, TimedOutReadLeavesTheCoreRunning) {
    open("kr310");
    // Given in seconds and counted on the fake clock, which must stand at exactly 200 ms
    // afterwards. No reply is queued, so the wait runs out, and that is reported as a text and not
    // as an exception.
    link->set_timeout(0.2);
    link->if_write({0x00});
    EXPECT_EQ(link->if_deal_ack(), "waiting response time out");
    EXPECT_FALSE(driver.halted);
    EXPECT_EQ(clock.now_ms(), 200);
}

TEST_F(CKLinkPort, AfterCloseMemoryAccessNeedsAnOpen) {
    open("kr310");
    link->if_close();
    EXPECT_FALSE(link->initialised());
    EXPECT_THROW(link->if_raw_read(0x22010000, 4), CKLinkException);
}

std::string standin_cklink_dir() {
    return std::string(LOOM_BUILD_DIR) + "/bin/standins/cklink";
}

TEST(CKLinkBinding, OperationsWithoutATargetRaiseTargetIsNotOpen) {
    CKLinkOptions options;
    options.dlldir = standin_cklink_dir();
    probebind::CKLink binding(options);
    EXPECT_FALSE(binding.connected());
    // Closing without an open target is no error: it returns false, unlike the operations listed
    // next, which throw.
    EXPECT_FALSE(binding.close());
    const std::vector<std::function<void()>> calls = {
        [&] { binding.halt(); },
        [&] { binding.resume(); },
        [&] { binding.reset(); },
        [&] {
            binding.write_memory(0x22010000, {1, 2});
        },
        [&] { binding.read_memory(0x22010000, 2); },
        [&] { binding.write_cpu_reg(32, 0x22010000); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // ADD_FAILURE does not leave the function, so the remaining operations are still tried
            // after one that fails to throw.
            ADD_FAILURE() << "no exception";
        } catch (const CKLinkException& e) {
            EXPECT_STREQ(e.what(), "Error: Target is not open");
        }
    }
}

TEST(CKLinkBinding, NoProbeMeansOpenTargetFailed) {
    CKLinkOptions options;
    options.dlldir = standin_cklink_dir();
    options.vid = 0x42BF;
    options.pid = 0xB210;
    options.sn = "CKLink_Lite 000000";
    options.arch = 2;
    options.cdi = 0;
    // A value inherited from the caller's environment could announce a probe, and open() has to
    // find none here.
    unsetenv("KORVSIM_CKLINK_PROBE");
    // Taken before the binding is constructed, to show that loading the driver leaves the working
    // folder of the process as it was.
    const auto cwd = std::filesystem::current_path();
    probebind::CKLink binding(options);
    EXPECT_EQ(std::filesystem::current_path(), cwd) << "the working folder is restored";
    try {
        binding.open();
        FAIL() << "no probe is attached";
    } catch (const CKLinkException& e) {
        EXPECT_STREQ(e.what(), "Error: Open target failed");
    }
}

TEST(CKLinkBinding, MissingDriverNamesTheLibrary) {
    CKLinkOptions options;
    // A folder expected to hold no driver files. The constructor itself must throw, and its
    // message has to name the library that is missing.
    options.dlldir = std::filesystem::temp_directory_path().string();
    try {
        probebind::CKLink binding(options);
        FAIL() << "no driver there";
    } catch (const CKLinkException& e) {
        EXPECT_NE(std::string(e.what()).find("libstdc++.so.6"), std::string::npos) << e.what();
    }
}

TEST(CKLinkDriverFiles, WindowsNeedsA32BitProcess) {
    EXPECT_THROW(probebind::cklink_driver_files("Windows", 64), CKLinkException);
    EXPECT_EQ(probebind::cklink_driver_files("Windows", 32),
              (std::vector<std::string>{"Target.dll", "Utils.dll"}));
    EXPECT_EQ(probebind::cklink_driver_files("Linux", 64).back(), "libTarget.so");
    // An unsupported system gives an empty list, whereas 64-bit Windows throws.
    EXPECT_TRUE(probebind::cklink_driver_files("Darwin", 64).empty());
}

TEST_F(CKLinkPort, ImageLoadHaltsWritesStartsAndResumes) {
    open("kr310");
    // The file starts with 192 filler bytes, and the image proper follows. Only the part behind
    // them may arrive at 0x22010000, which the memory comparison below confirms.
    Bytes file(192, 0xEE);
    const Bytes image = {0x00, 0x00, 0x02, 0x22, 0x08, 0x00, 0x01, 0x22};
    file.insert(file.end(), image.begin(), image.end());
    ASSERT_TRUE(load_probe_image(*link, file));
    EXPECT_EQ(driver.memory.read(0x22010000, image.size()), image);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"reg 32 22010000"}));
    EXPECT_FALSE(driver.halted) << "the loader runs";
}

}  // namespace
