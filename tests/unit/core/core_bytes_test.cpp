// Fixed-width conversions and hex checks.
#include <gtest/gtest.h>

#include "core/korv_bytes.h"

using namespace korv_utils;

namespace {

// Pins down how text and integers are turned into bytes and back, and which input is refused. One
// table feeds the same text to three hex checks, because they deliberately give different answers
// and must not be swapped for one another. The remaining tests call one conversion group at a
// time, with limits such as the widest value that fits and the first one that does not. Refusal
// shows up as false from the checks and as KorvError from the conversions.
struct CheckCase {
    const char* text;
    bool is_hex;
    bool verify_hex_num;
    bool hexstr_to_dec;
};

// A prefix, sign or outer blanks pass is_hex but not verify_hex_num, which here accepts bare
// digits only. The word "partition" is no hex number, yet hexstr_to_dec accepts it; with a leading
// @ it is refused.
const CheckCase kChecks[] = {
    {"0x1A2B", true, false, true},       {"1a2b", true, true, true},
    {"0x", false, false, false},         {"", false, false, false},
    {"0xZZ", false, false, false},       {"1A2b", true, true, true},
    {"0x10", true, false, true},         {" -ff ", true, false, true},
    {"+0x1f", true, false, true},        {"partition", false, false, true},
    {"@partition", false, false, false}, {"12 34", false, false, false},
    {"0x0x10", true, false, true},
};

}  // namespace

TEST(HexChecks, Table) {
    for (const auto& c : kChecks) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_hex(c.text), c.is_hex);
        EXPECT_EQ(verify_hex_num(c.text), c.verify_hex_num);
        EXPECT_EQ(hexstr_to_dec(c.text), c.hexstr_to_dec);
    }
}

TEST(HexstrToBytearray, AcceptsPairsWithBlanksBetween) {
    EXPECT_EQ(hexstr_to_bytearray("0a1B ff 00"), (Bytes{0x0a, 0x1b, 0xff, 0x00}));
    EXPECT_EQ(hexstr_to_bytearray(""), Bytes{});
}

TEST(HexstrToBytearray, RefusesBadText) {
    // Covers an odd digit count, a prefix, non-hex letters, a blank that splits a pair, and a
    // separator other than a blank.
    for (const char* bad : {"abc", "0x12", "zz", "1 2", "12-34"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(hexstr_to_bytearray(bad), KorvError);
    }
}

TEST(HexstrToBytearray, ErrorNeverEchoesTheText) {
    // Written out as try and catch because the message itself is examined; the input may be a key,
    // and errors can end up in logs.
    try {
        hexstr_to_bytearray("00112233SECRET");
        FAIL();
    } catch (const KorvError& e) {
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
}

TEST(HexstrToInt, WithAndWithoutPrefix) {
    EXPECT_EQ(hexstr_to_int("1000"), 4096u);
    EXPECT_EQ(hexstr_to_int("0x1000"), 4096u);
    EXPECT_EQ(hexstr_to_int("0XfFfF"), 0xFFFFu);
    // Sixteen digits fill 64 bits exactly; the seventeen-digit text in the list below needs 65 and
    // must throw instead of wrapping. The blank in " 10" is refused as well, although is_hex
    // tolerates outer blanks.
    EXPECT_EQ(hexstr_to_int("ffffffffffffffff"), 0xFFFFFFFFFFFFFFFFu);
    for (const char* bad : {"", "0x", "12g", "1ffffffffffffffff", " 10"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(hexstr_to_int(bad), KorvError);
    }
}

TEST(IntToBytes, FourBytesMaskTheLow32Bits) {
    struct {
        std::int64_t value;
        Bytes little;
    } cases[] = {
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {(std::int64_t{1} << 32) + 1, {0x01, 0x00, 0x00, 0x00}},
        {0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(int_to_4bytearray_l(c.value), c.little);
        // The big-endian form is expected to be the exact reverse, so the table lists the
        // little-endian bytes alone.
        EXPECT_EQ(int_to_4bytearray_b(c.value), bytearray_reverse(c.little));
    }
}

TEST(IntToBytes, TwoBytesRangeChecked) {
    EXPECT_EQ(int_to_2bytearray_l(0x1234), (Bytes{0x34, 0x12}));
    EXPECT_EQ(int_to_2bytearray_b(0x1234), (Bytes{0x12, 0x34}));
    // 65535 is the largest value two bytes can hold. Unlike the four-byte form, this one throws
    // outside its range instead of masking.
    EXPECT_EQ(int_to_2bytearray_l(65535), (Bytes{0xFF, 0xFF}));
    EXPECT_THROW(int_to_2bytearray_l(65536), KorvError);
    EXPECT_THROW(int_to_2bytearray_b(-1), KorvError);
}

TEST(BytearrayToInt, BigEndian) {
    // The first byte is the most significant: 0x01 * 256 + 0x00 = 256.
    EXPECT_EQ(bytearray_to_int({0x01, 0x00}), 256u);
    EXPECT_EQ(bytearray_to_int({0xFF}), 255u);
    EXPECT_THROW(bytearray_to_int({}), KorvError);
    // Nine bytes do not fit into 64 bits, and the empty input above has no value; both throw.
    EXPECT_THROW(bytearray_to_int(Bytes(9, 1)), KorvError);
}

TEST(FillTo16, PadsToNextMultiple) {
    // 17 bytes need 15 zeros to reach 32. An exact multiple gets no extra block, so the original
    // length cannot be recovered from the result.
    Bytes seventeen(17, 0xAA);
    Bytes filled = fill_to_16(seventeen);
    ASSERT_EQ(filled.size(), 32u);
    EXPECT_EQ(Bytes(filled.begin(), filled.begin() + 17), seventeen);
    EXPECT_EQ(Bytes(filled.begin() + 17, filled.end()), Bytes(15, 0));
    EXPECT_EQ(fill_to_16(Bytes(16, 1)), Bytes(16, 1));
    EXPECT_EQ(fill_to_16({}), Bytes{});
}

TEST(TextAndHex, RoundTrips) {
    // The text is taken as its UTF-8 bytes, so the accented letter counts as two.
    EXPECT_EQ(string_to_bytearray("h\xC3\xA9"), (Bytes{'h', 0xC3, 0xA9}));
    // Output is lower case with two digits per byte, so the leading zero byte is kept.
    EXPECT_EQ(bytearray_to_hexstr({0x00, 0xAB, 0x7f}), "00ab7f");
    EXPECT_EQ(bytearray_reverse({1, 2, 3}), (Bytes{3, 2, 1}));
}
