// Test data and file helpers shared by every test: one deterministic byte pattern, and whole-file
// reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace loomtest {

// `length` pseudo-random bytes, the same for the same seed (incompressible, so a compressed
// write carries as many bytes as a plain one).
Bytes pattern(std::size_t length, std::uint32_t seed);

// The content of a flash of `size` bytes that is erased (0xFF) except for the images, each at its
// address, for korvsim's --flash-file.
Bytes flash_holding(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& images);

// One partition table entry: 9 bytes of name, the slot 0 and 1 addresses (both `addr`), the
// slot 0 and 1 sizes (both `size`), little-endian.
Bytes partition_entry(const std::string& name, std::uint32_t addr, std::uint32_t size);
// A partition table file: "PT", two zero bytes, then the entries.
Bytes partition_table(const std::vector<Bytes>& entries);

// The whole file, or no bytes when it cannot be read.
Bytes read_file(const std::filesystem::path& path);
// Writes the file (creating its folder) and returns its path as text.
std::string write_file(const std::filesystem::path& path, const Bytes& data);

// A fresh directory under the system's temporary folder, named after `stem`.
std::filesystem::path make_temp_dir(const std::string& stem);

}  // namespace loomtest
