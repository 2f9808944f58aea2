// Test data and file helpers (see test_data.h).
#include "support/test_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace loomtest {

// Builds test content in memory and moves whole files to and from disk. pattern() steps a 32-bit
// generator whose arithmetic wraps and takes bits 16 to 23 of each state, so a seed gives the same
// bytes on each platform. partition_table() joins the output of partition_entry() behind its
// header, and flash_holding() can place the result at an address.
Bytes pattern(std::size_t length, std::uint32_t seed) {
    Bytes data(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

Bytes flash_holding(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& images) {
    Bytes flash(size, 0xFF);
    for (const auto& [at, image] : images) {
        // Each image must end within `size`; where two overlap, the later one in the list wins.
        std::copy(image.begin(), image.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return flash;
}

Bytes partition_entry(const std::string& name, std::uint32_t addr, std::uint32_t size) {
    Bytes entry(name.begin(), name.end());
    // Pads a short name with zeros and cuts a long one, so each entry is 9 + 4 * 4 = 25 bytes.
    entry.resize(9, 0);
    for (std::uint32_t v : {addr, addr, size, size}) {
        for (int i = 0; i < 4; ++i) {
            // Low byte first: 0x10000 becomes 00 00 01 00.
            entry.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return entry;
}

Bytes partition_table(const std::vector<Bytes>& entries) {
    Bytes table = {'P', 'T', 0, 0};
    for (const auto& e : entries) {
        table.insert(table.end(), e.begin(), e.end());
    }
    return table;
}

Bytes read_file(const fs::path& path) {
    // One read of the whole file: flash images are megabytes, and a byte-wise stream iterator
    // costs seconds per read under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // The file was opened at its end, so the position is its size.
    Bytes data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

std::string write_file(const fs::path& path, const Bytes& data) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    // The temporary stream closes at the end of the statement, so the data is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path.string();
}

fs::path make_temp_dir(const std::string& stem) {
    std::string name = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp() writes the chosen name over the X's in this buffer.
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory: " +
                                 std::string(std::strerror(errno)));
    }
    return name;
}

}  // namespace loomtest
