// Incremental xz stream decoder of the flash loader's decompress-write, over liblzma.
#pragma once

#include <lzma.h>

#include "core/bytes.h"

namespace korvsim {

class XzStream {
  public:
    XzStream();
    ~XzStream();
    XzStream(const XzStream&) = delete;
    XzStream& operator=(const XzStream&) = delete;

    // Decodes the next piece of the stream, appending the output; false on a corrupt stream
    // or data after its end.
    bool feed(const Bytes& in, Bytes& out);
    bool finished() const { return _finished; }

  private:
    lzma_stream _strm = LZMA_STREAM_INIT;
    bool _finished = false;
};

}  // namespace korvsim
