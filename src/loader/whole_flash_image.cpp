// The whole-flash image, streamed through one buffer into both output files.
#include "loader/whole_flash_image.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "core/korv_crypto.h"
#include "core/korv_error.h"

namespace loader {

namespace {

// Size of the fill and copy buffers, and so the largest single write to the sink.
constexpr std::size_t kChunk = 1 << 16;

// The image file and the hash file, fed the same bytes.
class ImageSink {
  public:
    // The paths are declared before the streams, so they are ready when the streams open them. A
    // failed open is not reported here but by finish().
    explicit ImageSink(const std::filesystem::path& dir)
        : _image_path(dir / "whole_flash_data.bin"),
          _hash_path(dir / "whole_flash_data.bin.hash"),
          _image(_image_path, std::ios::binary | std::ios::trunc),
          _hash(_hash_path, std::ios::binary | std::ios::trunc) {}

    void put(const std::uint8_t* data, std::size_t length) {
        const auto* text = reinterpret_cast<const char*>(data);
        _image.write(text, static_cast<std::streamsize>(length));
        _hash.write(text, static_cast<std::streamsize>(length));
        _digest.update(data, length);
    }

    // Writes erased-flash bytes in blocks: 150000 bytes go out as 65536, 65536 and 18928. Zero or
    // a negative length writes nothing.
    void fill(std::int64_t length) {
        std::array<std::uint8_t, kChunk> erased;
        erased.fill(0xFF);
        while (length > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length, kChunk));
            put(erased.data(), n);
            length -= static_cast<std::int64_t>(n);
        }
    }

    // Call once, after the last byte: the digest covers everything put so far and is appended to
    // the hash file only.
    void finish() {
        const Bytes digest = _digest.digest();
        _hash.write(reinterpret_cast<const char*>(digest.data()),
                    static_cast<std::streamsize>(digest.size()));
        for (auto [out, path] : {std::pair{&_image, &_image_path}, {&_hash, &_hash_path}}) {
            // Closing flushes first, and stream errors stick, so this one test also catches failed
            // opens and earlier failed writes.
            out->close();
            if (!*out) {
                throw KorvError("Can not write file " + path->string());
            }
        }
    }

  private:
    std::filesystem::path _image_path, _hash_path;
    std::ofstream _image, _hash;
    korv_utils::Sha256Stream _digest;
};

// Copies the file into the sink; returns the number of bytes copied.
std::int64_t copy_file(const std::filesystem::path& path, ImageSink& sink) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw KorvError("Can not open file " + path.string());
    }
    std::array<char, kChunk> buffer;
    std::int64_t copied = 0;
    // The last short block makes read() fail but still has a count. For 70000 bytes the reads give
    // 65536, then 4464, then 0, which ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        sink.put(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                 static_cast<std::size_t>(in.gcount()));
        copied += in.gcount();
    }
    return copied;
}

}  // namespace

void write_whole_flash_image(const std::filesystem::path& dir,
                             const std::vector<PlacedFile>& files) {
    ImageSink sink(dir);
    // End of the data written so far. Starting at 0 pads the gap before the first file too. Files
    // at 0 (0x100 bytes) and 0x2000 get 0x1F00 fill bytes between them; nothing is padded after
    // the last one.
    std::int64_t end = 0;
    for (const auto& file : files) {
        sink.fill(file.address - end);
        end = file.address + copy_file(file.path, sink);
    }
    sink.finish();
}

}  // namespace loader
