// Flash array, register and digest commands of the simulated flash loader.
#include <algorithm>

#include "sim/flash_loader.h"
#include "sim/sim_chip.h"

namespace korvsim {

namespace {
// Top bit of the address word of decompress_write. It marks the first chunk of a stream, which
// leaves 31 bits for the flash address.
constexpr std::uint32_t kStreamStart = 0x80000000;
}

Reply FlashLoader::plain_ok(const Bytes&) {
    return ok_reply();
}

// The flash loader is not the boot ROM: the host recognises it by this version word.
Reply FlashLoader::boot_info(const Bytes&) {
    return data_reply({0xFF, 0xFF, 0xFF, 0xFF});
}

// Three block lengths are accepted, but just the first two words are used: a flag of 0 or 1 and
// the new line rate, which must not be zero.
Reply FlashLoader::clk_set(const Bytes& p) {
    std::uint32_t words[2];
    bool block_ok = p.size() == 8 || p.size() == 24 || p.size() == 28;
    if (!block_ok || !payload_words(p, words, 2, true) || words[0] > 1 || words[1] == 0) {
        return fail_reply(code::cmd_len);
    }
    // The answer still goes out at the old rate; from then on the UART runs at the new one.
    _chip.set_uart_baud(words[1]);
    return ok_reply();
}

// The words are the first and the last address, both inclusive, so equal addresses are valid and
// the last one must lie below the flash size. The erase itself is done at once; the configured
// time goes into the reply, 3 sectors at 50 ms making 150 ms.
Reply FlashLoader::erase(const Bytes& p) {
    std::uint32_t w[2];
    if (!payload_words(p, w, 2) || w[1] < w[0] || w[1] >= flash().size()) {
        return fail_reply(code::flash_erase_para);
    }
    std::uint32_t sectors = flash().erase(w[0], w[1]);
    return busy_reply(sectors * _chip.config().erase_ms_per_sector);
}

Reply FlashLoader::chip_erase(const Bytes& p) {
    if (!p.empty()) {
        return fail_reply(code::cmd_len);
    }
    flash().erase_all();
    return busy_reply(_chip.config().chip_erase_ms);
}

Reply FlashLoader::write(const Bytes& p) {
    std::uint32_t addr;
    if (!payload_words(p, &addr, 1, true) || p.size() == 4) {
        return fail_reply(code::flash_write_para);
    }
    Bytes data(p.begin() + 4, p.end());
    // The whole range is tested before programming, so a write that runs past the end changes
    // nothing.
    if (!flash().in_range(addr, static_cast<std::uint32_t>(data.size()))) {
        return fail_reply(code::flash_write_addr);
    }
    flash().program(addr, data);
    return ok_reply();
}

// The length is held to read_limit because the data travel in the answer. read_sha has no such
// limit, as its answer is a 32-byte digest whatever the range.
Reply FlashLoader::read(const Bytes& p) {
    std::uint32_t w[2];
    if (!payload_words(p, w, 2) || w[1] > read_limit()) {
        return fail_reply(code::cmd_len);
    }
    if (!flash().in_range(w[0], w[1])) {
        return fail_reply(code::memory_read_addr);
    }
    return data_reply(flash().read(w[0], w[1]));
}

Reply FlashLoader::read_sha(const Bytes& p) {
    std::uint32_t w[2];
    if (!payload_words(p, w, 2)) {
        return fail_reply(code::cmd_len);
    }
    if (!flash().in_range(w[0], w[1])) {
        return fail_reply(code::memory_read_addr);
    }
    return data_reply(sha256(flash().read(w[0], w[1])));
}

// Needs a preceding xip_start; after xip_finish it is refused again as out of sequence. Apart from
// that it gives the same digest as read_sha.
Reply FlashLoader::xip_read_sha(const Bytes& p) {
    return _xip ? read_sha(p) : fail_reply(code::cmd_seq);
}

Reply FlashLoader::xip_start(const Bytes&) {
    _xip = true;
    return ok_reply();
}

Reply FlashLoader::xip_finish(const Bytes&) {
    _xip = false;
    return ok_reply();
}

Reply FlashLoader::switch_bank(const Bytes& p) {
    std::uint32_t bank;
    // Bank 1 is refused on a chip without a second flash, so _bank is not set here to a flash that
    // does not exist. After a refusal the old bank stays selected.
    if (!payload_words(p, &bank, 1) || bank > 1 || (bank == 1 && !_chip.has_flash2())) {
        return fail_reply(code::switch_bank);
    }
    _bank = static_cast<int>(bank);
    return ok_reply();
}

Reply FlashLoader::read_jid(const Bytes&) {
    // Highest byte first, then the validity byte: the default configuration answers C8 40 16 00.
    std::uint32_t id = flash().jedec_id();
    return data_reply({static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                       static_cast<std::uint8_t>(id), flash().id_valid()});
}

Reply FlashLoader::read_status(const Bytes& p) {
    std::uint32_t w[2];
    // The register command must fit in one byte. Without this test the cast below would cut 0x105
    // down to 0x05 and address another register.
    if (!payload_words(p, w, 2) || w[0] > 0xFF) {
        return fail_reply(code::read_status_reg);
    }
    auto value = flash().read_status(static_cast<std::uint8_t>(w[0]), w[1]);
    return value ? data_reply(*value) : fail_reply(code::read_status_reg);
}

Reply FlashLoader::write_status(const Bytes& p) {
    std::uint32_t w[3];
    // The write is the last operand of the condition, so it runs only once the payload and the
    // register command have passed.
    if (!payload_words(p, w, 3) || w[0] > 0xFF ||
        !flash().write_status(static_cast<std::uint8_t>(w[0]), w[1], w[2])) {
        return fail_reply(code::write_status_reg);
    }
    return ok_reply();
}

// The parameter block is checked for its minimum length and then ignored.
Reply FlashLoader::set_para(const Bytes& p) {
    return p.size() >= 4 ? ok_reply() : fail_reply(code::flash_set_para);
}

// Closes a decompress-write: the stream must have ended cleanly.
Reply FlashLoader::write_check(const Bytes&) {
    // Worked out before the reset below discards the stream. With no stream open nothing is
    // broken, so a second check in a row succeeds.
    bool broken = _xz_failed || (_xz && !_xz->finished());
    _xz.reset();
    _xz_failed = false;
    return broken ? fail_reply(code::write_xz) : ok_reply();
}

// Two counters run side by side. _xz_in counts compressed bytes and gives the address the next
// chunk must carry; _xz_out counts decompressed bytes and gives the place in flash. After a start
// at 0x80010000 with 2048 bytes, the next chunk must come with 0x00010800, however much data was
// written.
Reply FlashLoader::decompress_write(const Bytes& p) {
    std::uint32_t addr;
    if (!payload_words(p, &addr, 1, true) || p.size() == 4) {
        return fail_reply(code::flash_write_para);
    }
    if (addr & kStreamStart) {
        _xz = std::make_unique<XzStream>();
        _xz_base = addr & ~kStreamStart;
        _xz_in = 0;
        _xz_out = 0;
        _xz_failed = false;
    } else if (!_xz || _xz_failed || addr != _xz_base + _xz_in) {
        return fail_reply(code::decompress_write);
    }
    Bytes chunk(p.begin() + 4, p.end());
    Bytes out;
    _xz_in += static_cast<std::uint32_t>(chunk.size());
    if (!_xz->feed(chunk, out)) {
        // The failure sticks: further chunks are refused until a new start, and write_check
        // reports it as well.
        _xz_failed = true;
        return fail_reply(code::write_xz);
    }
    // The output size is known only after decompression, so the range is tested chunk by chunk;
    // what earlier chunks wrote stays in flash.
    if (!flash().in_range(_xz_base + _xz_out, static_cast<std::uint32_t>(out.size()))) {
        _xz_failed = true;
        return fail_reply(code::flash_write_addr);
    }
    flash().program(_xz_base + _xz_out, out);
    _xz_out += static_cast<std::uint32_t>(out.size());
    return ok_reply();
}

// The simulated loader keeps no log of its own.
Reply FlashLoader::log_read(const Bytes&) {
    return data_reply({});
}

}  // namespace korvsim
