// Step 2 in ISP mode: the boot ROM client is asked to reboot the running firmware into its ISP
// receiver, on every chip class, whatever the chip's loader handshake hook says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/korv_utils.h"
#include "loader/kr_eflash_loaders.h"
#include "support/fake_serial_port.h"

namespace fs = std::filesystem;

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

const std::string kIspReboot = "\r\nispboot if\r\nreboot\r\n";

class IspStep2Test : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        korv_utils::set_output_hook([](std::string_view) {});
        korv_utils::clear_global();
        app = fs::temp_directory_path() / ("loader_isp_" + std::to_string(::getpid()));
        fs::remove_all(app);
        fs::create_directories(app / "chips");
        fs::copy(fs::path(LOOM_LOADER_SOURCE_DIR) / "data" / "chips" / GetParam(),
                 app / "chips" / GetParam(), fs::copy_options::recursive);
        ::setenv("LOOM_APP_DIR", app.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LOOM_APP_DIR");
        fs::remove_all(app);
        korv_utils::set_output_hook({});
    }

    LockedFakeClock clock;
    FakeSerialPort* port = nullptr;  // owned by the driver
    RunConfig config;
    fs::path app;
};

TEST_P(IspStep2Test, BringUpStartsWithTheIspRebootText) {
    config.param.interface_type = "uart";
    config.param.chip_name = GetParam();
    config.param.chip_type = GetParam();
    config.param.comport_uart = "/dev/ttyUSB0";
    config.param.chip_xtal = "auto";
    config.param.boot2_isp_mode = "1";
    LoaderEnv env;
    env.clock = &clock;
    env.make_serial_port = [this] {
        auto p = std::make_unique<FakeSerialPort>(clock);
        p->set_responder([](const Bytes& written) {
            std::string w(written.begin(), written.end());
            return w.find("ispboot") != std::string::npos
                       ? text("Boot2 ISP Shakehand Suss\r\nBoot2 ISP Ready\r\n")
                       : Bytes{};
        });
        port = p.get();
        return p;
    };
    LoaderArgs args;
    args.read = args.flash = true;
    auto driver = make_eflash_loader(GetParam(), "a0", args, config, {}, env);
    ASSERT_TRUE(driver->run_step1_load_config().is_continue());
    ASSERT_TRUE(driver->isp_mode_sign);
    ASSERT_NE(port, nullptr);
    driver->run_step2_handshake();  // the chip never answers the boot ROM commands
    auto writes = port->writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), text(kIspReboot));
}

// kr310 loads the flash loader in ISP mode; the kr530 family asks for the boot information.
INSTANTIATE_TEST_SUITE_P(Chips, IspStep2Test, ::testing::Values("kr310", "kr530"));

}  // namespace
