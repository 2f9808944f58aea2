// korvsim's chip object fed any host bytes, for every chip type, from its boot ROM or with its
// flash loader running: it never crashes, and once it has done the work it was sent and the line
// has been quiet for the incomplete-frame time-out it answers a boot information query again,
// whatever came before.
#include <algorithm>

#include "core/clock.h"
#include "fuzz_support.h"
#include "sim/sim_chip.h"

namespace {

const char* const kChips[] = {"kr310", "kr420", "kr420e", "kr530", "kr530mx", "kr532rt"};

// A frame with the flash loader's checksum (the boot ROM ignores it).
Bytes frame(std::uint8_t id, const Bytes& payload) {
    Bytes out = {id, 0, static_cast<std::uint8_t>(payload.size()),
                 static_cast<std::uint8_t>(payload.size() >> 8)};
    unsigned sum = out[2] + out[3];
    for (std::uint8_t b : payload) {
        sum += b;
    }
    out[1] = static_cast<std::uint8_t>(sum);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

korvsim::ChipConfig config_of(std::uint8_t setup) {
    korvsim::ChipConfig config;
    config.chip = kChips[setup % 6];
    config.revision = (setup & 0x08) != 0 ? "a1" : "a0";
    config.flash.jedec_id = 0xC84010;  // 64 KiB: a whole-chip erase stays cheap
    if ((setup & 0x10) != 0 && config.chip.starts_with("kr53")) {
        config.flash2 = korvsim::FlashConfig{0xEF4010, 0, "", {}};
    }
    if ((setup & 0x20) != 0) {
        config.erase_ms_per_sector = 3;
        config.pending_interval_ms = 1;
    }
    return config;
}

}  // namespace

// Input: a setup byte (chip type, revision, second flash, erase timing), a mode byte (bit 0: the
// flash loader runs; bit 1: the rest is records of id, 16-bit length and payload sent as
// well-formed frames, else raw bytes in pieces), then the stream. Between pieces the clock moves
// on by a fuzzed number of milliseconds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::Input input(data, size);
    const std::uint8_t setup = input.byte();
    const std::uint8_t mode = input.byte();
    FakeClock clock;
    korvsim::SimChip chip(config_of(setup), clock);
    if ((mode & 1) != 0) {
        chip.start_cpu(0x22010008, 0x22020000);
    }
    while (!input.empty()) {
        if ((mode & 2) != 0) {
            const std::uint8_t id = input.byte();
            const std::uint16_t length = input.u16();
            chip.feed(frame(id, input.bytes(length)));
        } else {
            chip.feed(input.bytes(1 + input.byte() % 32));
        }
        clock.advance_us(static_cast<std::int64_t>(input.byte()) * 1000);
        chip.poll();
    }
    // Quiet until the chip has done all the work it was sent (erases queued behind each other
    // run one after another) and any incomplete frame has timed out.
    for (int i = 0; i < 100'000; ++i) {
        const auto due = chip.next_due_us();
        if (!due) {
            break;
        }
        clock.advance_us(std::max<std::int64_t>(*due - clock.now_us(), 0) + 1);
        chip.poll();
    }
    const Bytes answer = chip.feed(frame(0x10, {}));
    FUZZ_CHECK(answer.size() >= 4 && answer[0] == 'O' && answer[1] == 'K');
    return 0;
}
