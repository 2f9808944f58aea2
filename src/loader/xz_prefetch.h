// xz streams for the flash loader's decompress-write, and a prefetcher that compresses files on
// worker threads so that compression overlaps erasing and sending.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "core/bytes.h"

namespace loader {

// The xz container of `data` with one LZMA2 filter: 32 KiB dictionary, CRC-32 check, the other
// settings of preset 6. Single-threaded encoder, so the same input always gives the same bytes.
// Throws KorvError when the encoder fails.
Bytes xz_compress(const Bytes& data);

}  // namespace loader

// Owned by one driver and used from the driver's thread; each started file is compressed on a
// thread of its own. The destructor waits for workers still running.
class XzPrefetch {
  public:
    XzPrefetch() = default;
    ~XzPrefetch();
    XzPrefetch(const XzPrefetch&) = delete;
    XzPrefetch& operator=(const XzPrefetch&) = delete;

    // Starts reading and compressing the file in the background, known as `name` from then on;
    // a name already started is left alone. A file that cannot be read is simply not prefetched.
    void start(const std::string& name, const std::filesystem::path& file);
    // The same for bytes at hand (a piece of a file that exists only in memory).
    void start(const std::string& name, const Bytes& data);
    // The stream of `data`, the current content of `name`: the prefetched one when the worker saw
    // the same bytes, otherwise compressed now. Throws KorvError when compression fails.
    Bytes take(const std::string& name, const Bytes& data);

  private:
    struct Job {
        bool ok = false;
        Bytes input;
        Bytes stream;
    };
    // Runs `read` and compresses what it gives on a worker thread, as the new job of `name`.
    void launch(const std::string& name, std::function<Bytes()> read);
    std::map<std::string, std::future<Job>> _jobs;
};
