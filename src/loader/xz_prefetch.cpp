// xz encoding through liblzma and the background prefetch of compressed streams.
#include "loader/xz_prefetch.h"

#include <lzma.h>

#include <fstream>
#include <iterator>

#include "core/korv_error.h"

namespace loader {

namespace {

// Dictionary the flash loader's decoder can hold in its RAM.
constexpr std::uint32_t kDictSize = 32768;

}  // namespace

// Compresses in a single call: all input and an output buffer of sufficient size are handed over
// at once with LZMA_FINISH, so anything but LZMA_STREAM_END is an error.
Bytes xz_compress(const Bytes& data) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 6) != 0) {
        throw KorvError("xz preset 6 is not available");
    }
    // Must follow the preset call, which fills in every option including the dictionary size.
    opt.dict_size = kDictSize;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The streaming encoder, as xz itself uses: the block header carries no sizes.
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC32) != LZMA_OK) {
        throw KorvError("xz encoder could not be set up");
    }
    Bytes out(lzma_stream_buffer_bound(data.size()));
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    std::size_t produced = out.size() - strm.avail_out;
    // Frees the encoder before the status check, so the throw below does not leak it; the output
    // count has already been taken.
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
        throw KorvError("xz compression failed with code " + std::to_string(ret));
    }
    out.resize(produced);
    return out;
}

}  // namespace loader

XzPrefetch::~XzPrefetch() {
    for (auto& [path, job] : _jobs) {
        // wait() only blocks and does not rethrow a worker's exception, as get() could in this
        // destructor.
        if (job.valid()) {
            job.wait();
        }
    }
}

void XzPrefetch::start(const std::string& name, const std::filesystem::path& file) {
    if (_jobs.contains(name)) {
        return;
    }
    // The path is captured by value because the worker may outlive the caller's argument. The
    // throw inside is caught in launch() and only marks the job as not ok.
    launch(name, [file] {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw KorvError("Can not open file " + file.string());
        }
        return Bytes(std::istreambuf_iterator<char>(in), {});
    });
}

void XzPrefetch::start(const std::string& name, const Bytes& data) {
    if (_jobs.contains(name)) {
        return;
    }
    launch(name, [data] { return data; });
}

// std::launch::async forces a real thread; a deferred task would not start until take() asked for
// it. The input is kept in the job for the comparison there.
void XzPrefetch::launch(const std::string& name, std::function<Bytes()> read) {
    _jobs.emplace(name, std::async(std::launch::async, [read = std::move(read)] {
                      Job job;
                      try {
                          job.input = read();
                          job.stream = loader::xz_compress(job.input);
                          job.ok = true;
                      } catch (const std::exception&) {
                          job.ok = false;  // compressed again on the driver's thread
                      }
                      return job;
                  }));
}

Bytes XzPrefetch::take(const std::string& name, const Bytes& data) {
    auto it = _jobs.find(name);
    if (it != _jobs.end()) {
        // Blocks until the worker is done. The entry is then removed, so a second take() of the
        // same name compresses afresh and the name can be started again.
        Job job = it->second.get();
        _jobs.erase(it);
        // Guards against content that changed after the prefetch read it: a stream of other bytes
        // is discarded.
        if (job.ok && job.input == data) {
            return std::move(job.stream);
        }
    }
    return loader::xz_compress(data);
}
