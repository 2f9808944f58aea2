// The RAM image load of the simulated boot ROM: boot header, security blocks and segments
// checked and placed the way a secure boot ROM does, ending in check_image.
#pragma once

#include <cstdint>
#include <memory>

#include "core/bytes.h"
#include "sim/reply.h"
#include "sim/sim_crypto.h"

namespace korvsim {

class SimChip;

class BootImage {
  public:
    explicit BootImage(SimChip& chip) : _chip(chip) {}

    Reply load_header(const Bytes& payload);
    Reply load_public_key(const Bytes& payload);
    Reply load_signature(const Bytes& payload);
    Reply load_aes_iv(const Bytes& payload);
    Reply load_segment_header(const Bytes& payload);
    Reply load_segment_data(const Bytes& payload);
    Reply check();
    // True once check() accepted the whole image; the image may then run.
    bool checked() const { return _stage == Stage::checked; }
    void clear() { _stage = Stage::idle; }

  private:
    enum class Stage { idle, public_key, signature, aes_iv, seg_header, seg_data, loaded, checked };

    std::uint32_t flag_word() const;
    Stage after_signature() const { return _encrypted ? Stage::aes_iv : Stage::seg_header; }
    std::optional<Reply> expect(Stage stage) const;
    Bytes hash_input() const;

    SimChip& _chip;
    Stage _stage = Stage::idle;
    Bytes _header;
    bool _signed = false;
    bool _encrypted = false;
    std::uint32_t _segments_left = 0;
    Bytes _public_key;  // X||Y
    Bytes _signature;   // r||s
    Bytes _iv_block;
    Bytes _body;  // every segment byte as received (cipher text when encrypted)
    std::unique_ptr<AesCbc> _cipher;
    std::uint32_t _seg_dest = 0;
    std::uint32_t _seg_len = 0;       // data bytes of the segment
    std::uint32_t _seg_expected = 0;  // bytes on the wire (rounded up to 16 when encrypted)
    std::uint32_t _seg_received = 0;
};

}  // namespace korvsim
