// Flash OTP region commands of the simulated flash loader.
#include "sim/flash_loader.h"
#include "sim/sim_chip.h"

namespace korvsim {

// Refusal when any region from `first` to `last` is locked.
std::optional<Reply> FlashLoader::otp_region_check(std::uint32_t first, std::uint32_t last,
                                                   std::uint16_t locked_code) {
    // Both ends are inclusive. Callers run this over the full span before they change anything, so
    // one locked region refuses the whole command and leaves the others untouched.
    for (std::uint32_t region = first; region <= last; ++region) {
        if (flash().otp_locked(region)) {
            return fail_reply(locked_code);
        }
    }
    return std::nullopt;
}

// Takes a start and a length, unlike the flash erase, which takes two addresses.
Reply FlashLoader::otp_erase(const Bytes& p) {
    std::uint32_t w[2];
    SimFlash& f = flash();
    // The end is tested by subtraction because w[0] + w[1] can wrap around: 0x100 + 0xFFFFFF00 is
    // 0 in 32 bits and would pass a test of the sum. The zero length is refused here since the
    // last region is found from length - 1.
    if (!payload_words(p, w, 2) || w[1] == 0 || w[0] >= f.otp_size() ||
        w[1] > f.otp_size() - w[0]) {
        return fail_reply(code::flash_erase_para);
    }
    std::uint32_t size = f.otp().region_size;
    std::uint32_t first = w[0] / size;
    // Regions are erased whole, even if the range covers just part of them. With regions of 256
    // bytes, start 0x80 and length 0x100 reach up to 0x17F, so regions 0 and 1 are both erased in
    // full.
    std::uint32_t last = (w[0] + w[1] - 1) / size;
    if (auto refusal = otp_region_check(first, last, code::flash_erase)) {
        return *refusal;
    }
    for (std::uint32_t region = first; region <= last; ++region) {
        f.otp_erase_region(region);
    }
    return ok_reply();
}

Reply FlashLoader::otp_write(const Bytes& p) {
    std::uint32_t addr;
    SimFlash& f = flash();
    if (!payload_words(p, &addr, 1, true) || p.size() == 4) {
        return fail_reply(code::flash_write_para);
    }
    auto len = static_cast<std::uint32_t>(p.size() - 4);
    // The first test keeps the subtraction in the second from going below zero. The length is at
    // least 1 after the check above, which the "- 1" in the region calculation relies on.
    if (addr >= f.otp_size() || len > f.otp_size() - addr) {
        return fail_reply(code::flash_write_addr);
    }
    std::uint32_t size = f.otp().region_size;
    if (auto refusal = otp_region_check(addr / size, (addr + len - 1) / size, code::flash_write)) {
        return *refusal;
    }
    f.otp_program(addr, Bytes(p.begin() + 4, p.end()));
    return ok_reply();
}

// There is no lock test: a lock stops erasing and writing, not reading. A start equal to the OTP
// size passes with length 0.
Reply FlashLoader::otp_read(const Bytes& p) {
    std::uint32_t w[2];
    SimFlash& f = flash();
    if (!payload_words(p, w, 2) || w[1] > read_limit()) {
        return fail_reply(code::cmd_len);
    }
    if (w[0] > f.otp_size() || w[1] > f.otp_size() - w[0]) {
        return fail_reply(code::memory_read_addr);
    }
    return data_reply(f.otp_read(w[0], w[1]));
}

Reply FlashLoader::otp_set_para(const Bytes& p) {
    return flash().set_otp_param(p) ? ok_reply() : fail_reply(code::flash_set_para);
}

Reply FlashLoader::otp_get_para(const Bytes&) {
    return data_reply(flash().otp_param());
}

// With lb_share set, a lock for a single region is refused. lock_otp stands last in the condition,
// so it runs only after the other tests have passed.
Reply FlashLoader::otp_lock_by_index(const Bytes& p) {
    std::uint32_t index;
    if (!payload_words(p, &index, 1) || flash().otp().lb_share || !flash().lock_otp(index)) {
        return fail_reply(code::write_status_reg);
    }
    return ok_reply();
}

// Here the words are the first and the last address, both inclusive, not a start and a length.
// With regions of 256 bytes, 0x80 to 0x17F locks regions 0 and 1, each as a whole.
Reply FlashLoader::otp_lock_by_addr(const Bytes& p) {
    std::uint32_t w[2];
    SimFlash& f = flash();
    if (!payload_words(p, w, 2) || w[1] < w[0] || w[1] >= f.otp_size() || f.otp().lb_share) {
        return fail_reply(code::write_status_reg);
    }
    for (std::uint32_t region = w[0] / f.otp().region_size; region <= w[1] / f.otp().region_size;
         ++region) {
        if (!f.lock_otp(region)) {
            return fail_reply(code::write_status_reg);
        }
    }
    return ok_reply();
}

// The index is tested against region_cnt first, because the lock test and the erase both take it
// as a valid region number.
Reply FlashLoader::otp_erase_by_index(const Bytes& p) {
    std::uint32_t index;
    if (!payload_words(p, &index, 1) || index >= flash().otp().region_cnt) {
        return fail_reply(code::flash_erase_para);
    }
    if (auto refusal = otp_region_check(index, index, code::flash_erase)) {
        return *refusal;
    }
    flash().otp_erase_region(index);
    return ok_reply();
}

Reply FlashLoader::otp_write_by_index(const Bytes& p) {
    std::uint32_t index;
    SimFlash& f = flash();
    if (!payload_words(p, &index, 1, true) || p.size() == 4) {
        return fail_reply(code::flash_write_para);
    }
    // The data start at the beginning of the region and may fill it but not spill into the next,
    // whose lock is not looked at here.
    if (index >= f.otp().region_cnt || p.size() - 4 > f.otp().region_size) {
        return fail_reply(code::flash_write_addr);
    }
    if (auto refusal = otp_region_check(index, index, code::flash_write)) {
        return *refusal;
    }
    // Turns the index into an OTP address: region 2 with 256-byte regions starts at 0x200.
    f.otp_program(index * f.otp().region_size, Bytes(p.begin() + 4, p.end()));
    return ok_reply();
}

// The second word is a length counted from the start of the region and may be up to the region
// size. As in otp_read, locked regions can be read.
Reply FlashLoader::otp_read_by_index(const Bytes& p) {
    std::uint32_t w[2];
    SimFlash& f = flash();
    if (!payload_words(p, w, 2) || w[0] >= f.otp().region_cnt || w[1] > f.otp().region_size) {
        return fail_reply(code::memory_read_addr);
    }
    return data_reply(f.otp_read(w[0] * f.otp().region_size, w[1]));
}

}  // namespace korvsim
