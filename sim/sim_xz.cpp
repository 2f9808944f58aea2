// xz stream decoding for the flash loader.
#include "sim/sim_xz.h"

#include <cstdint>

#include "core/korv_error.h"

namespace korvsim {

// Wraps a liblzma decoder so that a caller can push compressed pieces of any size and have the
// decoded bytes appended to its own vector.
XzStream::XzStream() {
    if (lzma_stream_decoder(&_strm, UINT64_MAX, 0) != LZMA_OK) {
        throw KorvError("cannot start the xz decoder");
    }
}

XzStream::~XzStream() {
    lzma_end(&_strm);
}

bool XzStream::feed(const Bytes& in, Bytes& out) {
    if (_finished) {
        return in.empty();
    }
    _strm.next_in = in.data();
    _strm.avail_in = in.size();
    std::uint8_t buf[65536];
    while (true) {
        _strm.next_out = buf;
        _strm.avail_out = sizeof buf;
        lzma_ret ret = lzma_code(&_strm, LZMA_RUN);
        out.insert(out.end(), buf, buf + (sizeof buf - _strm.avail_out));
        if (ret == LZMA_STREAM_END) {
            _finished = true;
            return _strm.avail_in == 0;
        }
        if (ret != LZMA_OK) {
            return false;
        }
        // Input used up with room left in buf means no output is pending; a completely full buf
        // may hide more, so the loop goes round again.
        if (_strm.avail_in == 0 && _strm.avail_out != 0) {
            return true;
        }
    }
}

}  // namespace korvsim
