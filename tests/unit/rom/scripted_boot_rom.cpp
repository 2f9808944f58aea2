// The scripted boot ROM of the boot ROM client's unit tests.
#include "scripted_boot_rom.h"

#include <algorithm>
#include <fstream>

#include "core/korv_utils.h"

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The test for empty is needed because all_of is true for an empty range.
bool is_sync(const Bytes& w) {
    return !w.empty() && std::ranges::all_of(w, [](std::uint8_t b) { return b == 0x55; });
}

// Builds "OK", a two-byte length with the low byte first, and the data; 24 bytes of data give 4F
// 4B 18 00 in front.
Bytes ok_response(const Bytes& data) {
    Bytes out = text("OK");
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

// The responder keeps a pointer to this object, so it must stay in place for as long as the port
// may be written to.
ScriptedBootRom::ScriptedBootRom(FakeSerialPort& port) : _port(port) {
    _port.set_responder([this](const Bytes& w) { return answer(w); });
}

// A version of four bytes plus sign and encrypt fills indexes 0 to 5; the rest up to 23 hold their
// own index.
Bytes ScriptedBootRom::make_bootinfo(const std::string& version_hex, int sign, int encrypt) {
    Bytes info = korv_utils::hexstr_to_bytearray(version_hex);
    info.push_back(static_cast<std::uint8_t>(sign));
    info.push_back(static_cast<std::uint8_t>(encrypt));
    for (std::uint8_t i = 6; i < 24; ++i) {
        info.push_back(i);
    }
    return info;
}

// Returns a copy made under the lock, because in ISP mode writes also come from the sender thread.
std::vector<Bytes> ScriptedBootRom::frames() const {
    std::lock_guard lock(_mutex);
    return _frames;
}

// Answers one write at a time. Syncs are handled first and not recorded; any other write is
// recorded before its reply is chosen, so refused frames appear in frames() too.
Bytes ScriptedBootRom::answer(const Bytes& w) {
    std::lock_guard lock(_mutex);
    if (is_sync(w)) {
        // A speed of 0 turns this check off. A sync at the wrong speed uses up neither of the two
        // counters below.
        if (sync_speed != 0 && _port.baud() != sync_speed) {
            return {};
        }
        // Silence is used up before noise, and sync_reply is given only when both counters are at
        // 0.
        if (silent_syncs > 0) {
            --silent_syncs;
            return {};
        }
        if (noisy_syncs > 0) {
            --noisy_syncs;
            return text("UU");
        }
        return sync_reply;
    }
    _frames.push_back(w);
    // The ISP request is text without a command id, so it has to be picked out before the first
    // byte is looked up.
    if (std::string(w.begin(), w.end()).find("ispboot") != std::string::npos) {
        return text(isp_reply);
    }
    if (const auto fail = fail_codes.find(w[0]); fail != fail_codes.end()) {
        Bytes out = text("FL");
        // Low byte first: 0x0204 goes out as 04 02. The entry is not removed, so each later frame
        // with this id fails too.
        out.push_back(static_cast<std::uint8_t>(fail->second & 0xFF));
        out.push_back(static_cast<std::uint8_t>(fail->second >> 8));
        return out;
    }
    if (w[0] == 0x10) {
        return ok_response(bootinfo);
    }
    if (w[0] == 0x17) {
        // Each segment header request takes the next length from the queue; an empty queue gives
        // 0.
        const std::uint32_t len = seg_lengths.empty() ? 0 : seg_lengths.front();
        if (!seg_lengths.empty()) {
            seg_lengths.pop_front();
        }
        Bytes header = korv_utils::int_to_4bytearray_l(0x22010000);
        const Bytes l = korv_utils::int_to_4bytearray_l(len);
        header.insert(header.end(), l.begin(), l.end());
        // Two four-byte words are filled in, and zeros pad the header to its 16 bytes.
        header.resize(16, 0);
        return ok_response(header);
    }
    // Other commands get a bare OK with no length behind it.
    return text("OK");
}

// Writes a boot header, the extra blocks, then for each segment a 16-byte header and its data. The
// contents are filler, except for the segment count.
std::filesystem::path write_ram_image(const std::filesystem::path& path, std::size_t header_len,
                                      std::size_t seg_cnt_offset, const Bytes& extra_blocks,
                                      const std::vector<std::size_t>& segment_sizes) {
    Bytes image(header_len, 0xA5);
    const Bytes count =
        korv_utils::int_to_4bytearray_l(static_cast<std::int64_t>(segment_sizes.size()));
    // The count overwrites four filler bytes, so seg_cnt_offset + 4 must not exceed header_len.
    std::ranges::copy(count, image.begin() + static_cast<std::ptrdiff_t>(seg_cnt_offset));
    image.insert(image.end(), extra_blocks.begin(), extra_blocks.end());
    for (std::size_t size : segment_sizes) {
        image.resize(image.size() + 16, 0x11);
        image.resize(image.size() + size, 0x22);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return path;
}
