// Step 2 over a scripted serial port: what the boot ROM client is asked to do when the loader
// comes up (the ISP reboot, the USB bridge's reset command).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/korv_utils.h"
#include "loader/kr_eflash_loaders.h"
#include "support/fake_serial_port.h"

namespace fs = std::filesystem;

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

bool contains(const Bytes& data, const std::string& s) {
    return std::string(data.begin(), data.end()).find(s) != std::string::npos;
}

class Step2BringUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([](std::string_view) {});
        korv_utils::clear_global();
        app = fs::temp_directory_path() / ("loader_step2_" + std::to_string(::getpid()));
        fs::remove_all(app);
        fs::create_directories(app / "chips");
        ::setenv("LOOM_APP_DIR", app.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", app.c_str(), 1);  // the port's lock is this case's own
    }
    void TearDown() override {
        ::unsetenv("LOOM_APP_DIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(app);
        korv_utils::set_output_hook({});
    }

    // Copies the chip's data tree; `from` -> `to` edits a line of its loader configuration.
    void use_chip(const std::string& chip, const std::string& from = "",
                  const std::string& to = "") {
        fs::copy(fs::path(LOOM_LOADER_SOURCE_DIR) / "data" / "chips" / chip, app / "chips" / chip,
                 fs::copy_options::recursive);
        if (!from.empty()) {
            fs::path conf = app / "chips" / chip / "eflash_loader/eflash_loader_cfg.conf";
            std::string cfg;
            {
                std::ifstream in(conf);
                for (std::string line; std::getline(in, line);) {
                    cfg += (line == from ? to : line) + "\n";
                }
            }
            std::ofstream(conf) << cfg;
        }
        request.interface_kind = InterfaceKind::Uart;
        request.chip_name = chip;
        request.port = "/dev/ttyUSB0";
        request.crystal = "auto";
    }

    // Steps 1 and 2 on a port that answers `responder`; the chip never answers the boot ROM
    // commands, so step 2 itself fails.
    void run_steps(const std::string& chip, FakeSerialPort::Responder responder,
                   std::vector<SerialPortInfo> ports = {}) {
        LoaderEnv env;
        env.clock = &clock;
        env.make_serial_port = [&, this] {
            auto p = std::make_unique<FakeSerialPort>(clock);
            p->set_responder(responder);
            p->set_ports(ports);
            port = p.get();
            return p;
        };
        request.read = request.flash = true;
        driver = make_eflash_loader(chip, "a0", request, {}, env);
        ASSERT_TRUE(driver->run_step1_load_config().is_continue());
        ASSERT_NE(port, nullptr);
        driver->run_step2_handshake();
    }

    LockedFakeClock clock;
    FakeSerialPort* port = nullptr;  // owned by the driver
    LoaderRequest request;
    std::unique_ptr<BaseEflashLoader> driver;
    fs::path app;
};

class IspStep2Test : public Step2BringUpTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IspStep2Test, BringUpStartsWithTheIspRebootText) {
    use_chip(GetParam());
    request.isp_mode = true;
    run_steps(GetParam(), [](const Bytes& written) {
        return contains(written, "ispboot")
                   ? text("Boot2 ISP Shakehand Suss\r\nBoot2 ISP Ready\r\n")
                   : Bytes{};
    });
    ASSERT_TRUE(driver->settings().isp_mode_sign);
    auto writes = port->writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), text("\r\nispboot if\r\nreboot\r\n"));
}

// kr310 loads the flash loader in ISP mode; the kr530 family asks for the boot information.
INSTANTIATE_TEST_SUITE_P(Chips, IspStep2Test, ::testing::Values("kr310", "kr530"));

TEST_F(Step2BringUpTest, BootInformationQueryResetsTheChipThroughAUsbBridge) {
    use_chip("kr530", "load_function = 1", "load_function = 2");
    std::vector<SerialPortInfo> bridge = {
        {"/dev/ttyUSB0", "USB bridge", "USB VID:PID=FFFF:FFFF SER=1"}};
    run_steps(
        "kr530", [](const Bytes&) { return Bytes{}; }, bridge);
    ASSERT_EQ(driver->settings().load_function, 2);
    bool reset_sent = false;
    for (const auto& w : port->writes()) {
        reset_sent = reset_sent || contains(w, "KORVANTIHUB5555RESET");
    }
    EXPECT_TRUE(reset_sent);
}

}  // namespace
