// Acknowledgement and response parsing of the serial link over the scripted port.
#include <gtest/gtest.h>

#include "link/kr_serial_uart.h"
#include "support/fake_serial_port.h"

namespace {

// Copies the characters alone, with no terminating zero, so that replies can be written as the
// letters the chip sends.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// `a` is taken by value and serves as the working copy, so the caller's bytes stay as they were.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SerialAckTest : public ::testing::Test {
  protected:
    // Each test starts from a link already set up at 115200 baud.
    void SetUp() override { uart.repeat_init({.device = "/dev/ttyUSB0", .speed = 115200}); }
    // The order of these three members matters: `port` is built on `clock`, and `uart` on both, so
    // each must be declared after what it refers to.
    FakeClock clock;
    FakeSerialPort port{clock};
    KRSerialUart uart{port, clock, "Linux"};
};

// One scripted reply and the status text expected from it. `name` becomes the test's suffix, so it
// must be unique within the suite and hold just letters, digits or underscores.
struct AckCase {
    const char* name;
    Bytes reply;
    std::string status;
};

class DealAckTest : public SerialAckTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(DealAckTest, TurnsTheReplyIntoStatusText) {
    port.push_input(GetParam().reply);
    EXPECT_EQ(uart.deal_ack().text(), GetParam().status);
}

// After "FL" comes a two-byte error code, low byte first: 0x02, 0x01 is 0x0102 and gives
// "FL0102(CMD_LEN_ERROR)". Code 0x0A0A gives a bare "FL", and a code without a name gives an empty
// text. A reply that stops early yields the letters that came.
INSTANTIATE_TEST_SUITE_P(
    Replies, DealAckTest,
    ::testing::Values(AckCase{"ok", text("OK"), "OK"}, AckCase{"pending", text("PD"), "PD"},
                      AckCase{"known_code", cat(text("FL"), {0x02, 0x01}), "FL0102(CMD_LEN_ERROR)"},
                      AckCase{"protected", cat(text("FL"), {0x0A, 0x0A}), "FL"},
                      AckCase{"unknown_code", cat(text("FL"), {0xEE, 0xFE}), ""},
                      AckCase{"code_cut_short", cat(text("FL"), {0x02}), "FL"},
                      AckCase{"one_byte", text("O"), "O"}, AckCase{"silence", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is queued twice because each call consumes its own four bytes.
TEST_F(SerialAckTest, AckFlagIsIgnored) {
    port.push_input(cat(text("FL"), {0x02, 0x01}));
    port.push_input(cat(text("FL"), {0x02, 0x01}));
    EXPECT_EQ(uart.deal_ack(true), uart.deal_ack(false));
}

struct ResponseCase {
    const char* name;
    Bytes reply;
    std::string status;
    Bytes data;
};

class DealResponseTest : public SerialAckTest,
                         public ::testing::WithParamInterface<ResponseCase> {};

// A good reply is "OK", a two-byte length with the low byte first, then that many data bytes.
TEST_P(DealResponseTest, SplitsStatusAndData) {
    port.push_input(GetParam().reply);
    const LinkResponse r = uart.deal_response();
    EXPECT_EQ(r.status.text(), GetParam().status);
    EXPECT_EQ(r.data, GetParam().data);
}

// When a reply breaks off, the status becomes an error text but the bytes received are still
// handed over: a length of 5 followed by three bytes returns those three as data, and half a
// length field returns its single byte.
INSTANTIATE_TEST_SUITE_P(
    Replies, DealResponseTest,
    ::testing::Values(
        ResponseCase{"empty_data", cat(text("OK"), {0x00, 0x00}), "OK", {}},
        ResponseCase{"data", cat(text("OK"), {0x03, 0x00, 1, 2, 3}), "OK", {1, 2, 3}},
        ResponseCase{
            "chip_error", cat(text("FL"), {0x04, 0x02}), "FL0204(IMG_BOOTHEADER_CRC_ERROR)", {}},
        ResponseCase{"length_cut", cat(text("OK"), {0x03}), "Get length error", {0x03}},
        ResponseCase{"data_cut",
                     cat(text("OK"), {0x05, 0x00, 1, 2, 3}),
                     "Read data error,maybe not get excepted length",
                     {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The short read consumes its three bytes, so the later read of two gets exactly 4 and 5 and is
// complete.
TEST_F(SerialAckTest, ReadReturnsWhatCameBeforeTheTimeOut) {
    port.push_input({1, 2, 3});
    const ReadResult r = uart.read(5);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.data, (Bytes{1, 2, 3}));
    port.push_input({4, 5});
    EXPECT_TRUE(uart.read(2).complete);
}

// The first call finds input and costs no time on the fake clock; the second finds none and waits,
// which accounts for the full 2000 ms.
TEST_F(SerialAckTest, RawReadTakesWhatWaitsOrWaitsForOneByte) {
    port.push_input({1, 2, 3});
    EXPECT_EQ(uart.raw_read(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(uart.raw_read().empty());
    EXPECT_EQ(clock.now_ms(), 2000);  // the whole read time-out
}

// The hex text becomes three bytes, and the frame is the command 0x24, a zero byte, the length 3
// as 0x03, 0x00, then those bytes. The "OK" is queued for the moment of the write, so it answers
// this frame.
TEST_F(SerialAckTest, PasswordFrameCarriesTheDecodedBytes) {
    uart.set_password("0102ab");
    port.reply_next_write(text("OK"));
    uart.send_password();
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0], (Bytes{0x24, 0x00, 0x03, 0x00, 0x01, 0x02, 0xab}));
}

// A template's empty "password =" means no password, whichever client hands it over.
TEST_F(SerialAckTest, EmptyPasswordSendsNoFrame) {
    // A real password is set first, to show that the empty one clears it instead of leaving it in
    // force.
    uart.set_password("0102ab");
    uart.set_password("");
    uart.send_password();
    EXPECT_TRUE(port.writes().empty());
}

}  // namespace
