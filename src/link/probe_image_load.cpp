// Loading and starting an image through a probe link, shared by the flash loader start and the
// RAM download.
#include <cstdio>
#include <string>

#include "core/run_stop.h"
#include "link/probe_link.h"

namespace {

// The boot header of a RAM image, which a probe does not need.
constexpr std::size_t kBootHeaderSkip = 192;

std::string word_hex(const Bytes& data, std::size_t at) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x",
                  static_cast<unsigned>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                        static_cast<unsigned>(data[at + 3]) << 24));
    return text;
}

}  // namespace

bool load_probe_image(ProbeLink& probe, const Bytes& file) {
    if (file.size() < kBootHeaderSkip + 8 || korv_utils::stop_requested()) {
        return false;
    }
    const Bytes image(file.begin() + kBootHeaderSkip, file.end());
    probe.before_image_write();
    probe.if_raw_write(probe.image_load_addr(), image);
    // A start that failed (a core that would not halt, a Commander that could not connect)
    // ends the load here rather than in a mailbox handshake that can only time out.
    const bool started = probe.set_pc_msp(word_hex(image, 4), word_hex(image, 0));
    probe.after_image_start();
    return started;
}
