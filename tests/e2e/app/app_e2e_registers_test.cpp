// Flash status register access through the operation front against korvsim: a command or value
// that is not hexadecimal is refused before anything reaches the chip; a valid one is written and
// reads back.
#include "app/cmd/korv_eflash_loader.h"
#include "support/loom_harness.h"

namespace {

using loomtest::LoomTest;

class RegisterFront : public LoomTest {
  protected:
    void SetUp() override { start_chip({"--chip", "kr530", "--log", "@frames.jsonl"}); }
    FrontResult access(bool write, const std::string& cmd, const std::string& val,
                       const std::string& port = "") {
        RunConfig config = run_config("kr530");
        if (!port.empty()) {
            config.param.comport_uart = port;
        }
        config.flash = RunFlash{};
        config.flash->cmd = cmd;
        config.flash->len = "1";
        config.flash->val = val;
        KorvEflashLoader front;
        return write ? front.reg_write_thread(config) : front.reg_read_thread(config);
    }
    std::string frames() const { return app.read_text("frames.jsonl"); }
};

TEST_F(RegisterFront, WriteThatIsNotHexSendsNothing) {
    const struct {
        const char* cmd;
        const char* val;
        const char* error;
    } cases[] = {
        {"01", "zz", "Error: Register write value is not hex: zz"},
        {"01", "0x1G", "Error: Register write value is not hex: 0x1G"},
        {"01", "", "Error: Register write value is null"},
        {"zz", "02", "Error: Register write command value is not hex"},
        {"0x1G", "02", "Error: Register write command value is not hex"},
        {"", "02", "Error: Register write command value is not hex"},
    };
    for (const auto& c : cases) {
        const FrontResult result = access(true, c.cmd, c.val);
        EXPECT_FALSE(result.ok) << c.cmd << " " << c.val;
        EXPECT_EQ(result.text, c.error);
    }
    EXPECT_EQ(frames(), "") << "a refused register write must not reach the chip";
}

TEST_F(RegisterFront, ValidWriteReadsBack) {
    const FrontResult written = access(true, "0x01", "02");
    ASSERT_TRUE(written.ok) << written.text;
    EXPECT_NE(frames().find(R"("cmd":"flash_write_status_reg")"), std::string::npos);
    const FrontResult read = access(false, "05", "");
    ASSERT_TRUE(read.ok) << read.text;
    EXPECT_EQ(read.text, "02");
}

// A chip that cannot be brought up leaves no link for the one command: each of the three ends
// with the cause, and nothing is sent.
TEST_F(RegisterFront, NoBringUpNoCommand) {
    const std::string gone = app.path("no-such-tty").string();
    for (const bool write : {true, false}) {
        const FrontResult result = access(write, write ? "01" : "05", "02", gone);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.text.find("cannot open port " + gone), std::string::npos) << result.text;
    }
    RunConfig config = run_config("kr530");
    config.param.comport_uart = gone;
    const FrontResult id = KorvEflashLoader().flash_read_id_thread(config);
    EXPECT_FALSE(id.ok);
    EXPECT_NE(id.text.find("cannot open port " + gone), std::string::npos) << id.text;
    EXPECT_EQ(frames(), "");
}

}  // namespace
