// A chip's RAM and mailbox as a fake probe sees them: bytes by address, and a flash loader that
// answers each HRDY in the hand-shake word with the next scripted reply block and SACK.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "core/bytes.h"
#include "link/mailbox_link.h"

struct FakeProbeMemory {
    MailboxPlaces places;
    std::map<std::uint32_t, std::uint8_t> ram;
    std::deque<Bytes> replies;  // reply blocks, one per HRDY; none left: the chip stays silent
    std::vector<Bytes> frames;  // the data area at each HRDY

    void write(std::uint32_t addr, const Bytes& data) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            ram[addr + static_cast<std::uint32_t>(i)] = data[i];
        }
        if (addr == places.handshake && data == Bytes{0x48, 0x52, 0x44, 0x59} && !replies.empty()) {
            frames.push_back(read(places.data, 8));
            write(places.data, replies.front());
            replies.pop_front();
            write(places.handshake, {0x53, 0x41, 0x43, 0x4B});
        }
    }
    Bytes read(std::uint32_t addr, std::size_t count) const {
        Bytes out;
        for (std::size_t i = 0; i < count; ++i) {
            auto it = ram.find(addr + static_cast<std::uint32_t>(i));
            out.push_back(it == ram.end() ? 0 : it->second);
        }
        return out;
    }
};
