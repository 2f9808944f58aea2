// Firmware-like test data: 4-byte code words, most of them drawn from a small set of frequent
// words and the rest with random fields, so that xz (32 KiB dictionary) shrinks it about 2:1.
// Neither blank flash nor random noise; the same seed gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "core/bytes.h"

inline Bytes firmware_like(std::size_t n, unsigned seed) {
    static constexpr std::uint8_t ops[] = {0x13, 0x93, 0x23, 0x03, 0x6f, 0xb7, 0x33, 0x63};
    std::mt19937 gen(seed);
    auto word = [&](std::uint32_t r) {
        return std::array<std::uint8_t, 4>{ops[r & 7], static_cast<std::uint8_t>((r >> 3) & 0x1F),
                                           static_cast<std::uint8_t>((r >> 8) & 0xF0),
                                           static_cast<std::uint8_t>(r >> 16)};
    };
    std::array<std::array<std::uint8_t, 4>, 512> common;
    for (auto& w : common) {
        w = word(gen());
    }
    Bytes out;
    out.reserve(n + 4);
    while (out.size() < n) {
        std::uint32_t r = gen();
        auto w = (r & 7) < 5 ? common[(r >> 3) & 511] : word(r >> 3);
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}
