// xz streams for the flash loader's decompress-write, and a prefetcher that compresses files on
// worker threads so that compression overlaps erasing and sending.
#pragma once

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

    // Starts reading and compressing the file in the background; a file already started is left
    // alone. A file that cannot be read is simply not prefetched.
    void start(const std::string& path);
    // The stream of `data`, the current content of `path`: the prefetched one when the worker saw
    // the same bytes, otherwise compressed now. Throws KorvError when compression fails.
    Bytes take(const std::string& path, const Bytes& data);

  private:
    struct Job {
        bool ok = false;
        Bytes input;
        Bytes stream;
    };
    std::map<std::string, std::future<Job>> _jobs;
};
