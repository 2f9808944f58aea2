// Shared pieces of the fuzz entry points: a quiet log, a scratch folder, and a reader that splits
// the fuzz input into the fields an entry point needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace fuzz {

// A property the entry point checks: a broken one is reported and ends the process, so that
// libFuzzer keeps the input and the replay test fails.
[[noreturn]] void property_broken(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition)                                        \
    do {                                                             \
        if (!(condition)) {                                          \
            ::fuzz::property_broken(#condition, __FILE__, __LINE__); \
        }                                                            \
    } while (false)

// Sends korv_utils::printf output nowhere: the entry points run millions of times.
void quiet_log();

// A folder of this process for files an entry point writes (made once, emptied on request).
const std::filesystem::path& scratch_dir();
void clear_scratch_dir();
// Writes the bytes to the path, replacing it.
void write_file(const std::filesystem::path& path, std::string_view data);

// Takes fields off the front of the input; when it runs out, numbers are 0 and texts empty.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : _rest(data, size) {}
    std::uint8_t byte();
    // Little-endian; the bytes are taken one statement at a time, since the order in which
    // the operands of one expression are evaluated is up to the compiler.
    std::uint16_t u16();
    // Up to the next 0 byte (or the end), the 0 byte dropped.
    std::string text();
    // A 16-bit little-endian length, then that many bytes (any values).
    std::string blob();
    Bytes bytes(std::size_t n);
    Bytes rest();
    bool empty() const { return _rest.empty(); }

  private:
    std::basic_string_view<std::uint8_t> _rest;
};

}  // namespace fuzz

// The libFuzzer entry point every target defines; the replay program calls it too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
