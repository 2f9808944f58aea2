// Shared pieces of the fuzz entry points.
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/korv_log.h"

namespace fuzz {

// Gives the fuzz entry points a loud failure, a per-process scratch folder and a reader that cuts
// raw input into fields. The reader holds one view of the unread bytes, and every read shortens it
// from the front. Running out of bytes is no error, so an input of any length yields a full set of
// fields.
void property_broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

void quiet_log() {
    korv_utils::set_output_hook([](std::string_view) {});
}

const std::filesystem::path& scratch_dir() {
    // The process id in the name keeps fuzzers that run side by side out of each other's files.
    static const std::filesystem::path dir = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("loom-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

void clear_scratch_dir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::uint8_t Input::byte() {
    if (_rest.empty()) {
        return 0;
    }
    std::uint8_t b = _rest.front();
    _rest.remove_prefix(1);
    return b;
}

std::uint16_t Input::u16() {
    const std::uint8_t low = byte();
    const std::uint8_t high = byte();
    // The shift binds tighter than the or: bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(low | high << 8);
}

std::string Input::text() {
    const auto end = std::find(_rest.begin(), _rest.end(), 0);
    std::string out(_rest.begin(), end);
    // For "ab", 0, "c" this drops three bytes and leaves "c"; without a 0 byte, min stops at the
    // end, since remove_prefix must not pass it.
    _rest.remove_prefix(std::min(_rest.size(), out.size() + 1));
    return out;
}

std::string Input::blob() {
    const Bytes b = bytes(u16());
    return std::string(b.begin(), b.end());
}

Bytes Input::bytes(std::size_t n) {
    n = std::min(n, _rest.size());
    Bytes out(_rest.begin(), _rest.begin() + static_cast<std::ptrdiff_t>(n));
    _rest.remove_prefix(n);
    return out;
}

Bytes Input::rest() {
    return bytes(_rest.size());
}

}  // namespace fuzz
