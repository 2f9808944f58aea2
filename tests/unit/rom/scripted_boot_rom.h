// A boot ROM played over the scripted serial port, and RAM image files to feed it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/fake_serial_port.h"

// Answers a sync burst with "OK" (or noise / silence for the first few), "get_boot_info" with
// `bootinfo`, "load_seg_header" with the next segment length, every other frame with "OK", and
// the ids in `fail_codes` with "FL" and that code. Installs itself as the port's responder.
class ScriptedBootRom {
  public:
    explicit ScriptedBootRom(FakeSerialPort& port);

    // A boot information record: version word from 8 hex digits, sign and encrypt types.
    static Bytes make_bootinfo(const std::string& version_hex, int sign = 0, int encrypt = 0);

    Bytes bootinfo = make_bootinfo("01000000");
    std::deque<std::uint32_t> seg_lengths;
    std::map<std::uint8_t, std::uint16_t> fail_codes;
    Bytes sync_reply{'O', 'K'};
    int noisy_syncs = 0;   // answered with "UU" instead of "OK"
    int silent_syncs = 0;  // not answered at all
    // Sync bursts at other speeds are ignored (the ISP sync sender runs at the ISP speed).
    std::uint32_t sync_speed = 0;
    // Text sent back when the ISP reboot request comes.
    std::string isp_reply;

    // Frames (not sync bursts) in the order they came.
    std::vector<Bytes> frames() const;

  private:
    Bytes answer(const Bytes& written);

    FakeSerialPort& _port;
    mutable std::mutex _mutex;
    std::vector<Bytes> _frames;
};

// Writes a RAM image: a boot header of `header_len` bytes holding the segment count at
// `seg_cnt_offset`, the extra blocks, then per segment a 16-byte header and its data.
std::filesystem::path write_ram_image(const std::filesystem::path& path, std::size_t header_len,
                                      std::size_t seg_cnt_offset, const Bytes& extra_blocks,
                                      const std::vector<std::size_t>& segment_sizes);
