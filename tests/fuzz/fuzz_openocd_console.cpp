// The OpenOCD console text the link parses for "mdw" and "mdb": any text is either parsed or
// refused with KorvError, never more; and memory printed the way OpenOCD prints it comes back as
// exactly the bytes printed.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "fuzz_support.h"
#include "link/openocd_output.h"

namespace {

using namespace std::string_view_literals;

// What follows the memory lines: the blank line, the prompt with the echoed marker line (a CR NUL
// line end) and the console's complaint about it.
constexpr auto kMarker = "\r\n\r\n\r> WaitCmd\r\n\0invalid command name \"WaitCmd\"\r\n\r> "sv;

// "mdw" output: 8 words to a line, each line led by its address.
std::string words_dump(std::uint32_t address, const Bytes& data) {
    std::string text = "mdw\r\n";
    char word[16];
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        if (i % 32 == 0) {
            std::snprintf(word, sizeof word, "%s0x%08x: ", i == 0 ? "" : "\r\n",
                          static_cast<unsigned>(address + i));
            text += word;
        }
        std::snprintf(word, sizeof word, "%02x%02x%02x%02x ", data[i + 3], data[i + 2], data[i + 1],
                      data[i]);
        text += word;
    }
    return text + std::string(kMarker);
}

// "mdb" output: the bytes on one line after the address.
std::string bytes_dump(std::uint32_t address, const Bytes& data) {
    char head[24];
    std::snprintf(head, sizeof head, "mdb\r\n0x%08x: ", static_cast<unsigned>(address));
    std::string text = head;
    for (std::uint8_t b : data) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", b);
        text += pair;
    }
    return text + std::string(kMarker);
}

template <typename Parse>
void parse_or_refuse(Parse parse) {
    try {
        parse();
    } catch (const KorvError&) {
        // A console text without the memory asked for is refused; that is the expected answer.
    }
}

}  // namespace

// Input: a mode byte, then for mode 0 any console text; for 1 and 2 an address and the memory
// to print as words (whole words only) or as bytes (at most 4, as the link asks for).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte() % 3;
    if (mode == 0) {
        const Bytes raw = input.rest();
        const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
        parse_or_refuse([&] { FUZZ_CHECK(parse_openocd_words(text).size() % 4 == 0); });
        parse_or_refuse([&] { parse_openocd_bytes(text); });
        parse_or_refuse([&] { openocd_value_text(text); });
        return 0;
    }
    const std::uint32_t address = input.u16() * 4u;
    Bytes memory = input.rest();
    if (mode == 1) {
        memory.resize(memory.size() / 4 * 4);
        if (!memory.empty()) {
            FUZZ_CHECK(parse_openocd_words(words_dump(address, memory)) == memory);
        }
    } else {
        memory.resize(std::min<std::size_t>(memory.size(), 4));
        if (!memory.empty()) {
            FUZZ_CHECK(parse_openocd_bytes(bytes_dump(address, memory)) == memory);
        }
    }
    return 0;
}
