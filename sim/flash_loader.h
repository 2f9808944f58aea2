// The simulated RAM-resident flash loader: checks each command frame's checksum (but for the two
// raw frames the host sends without one) and serves the loader command set on the chip's flash, OTP
// regions and efuses, with the ECDH channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "sim/reply.h"
#include "sim/sim_crypto.h"
#include "sim/sim_xz.h"

namespace korvsim {

class SimChip;
class SimFlash;

class FlashLoader {
  public:
    explicit FlashLoader(SimChip& chip);
    ~FlashLoader();

    Reply handle(const Bytes& frame);
    static std::string command_name(std::uint8_t id);

    using Handler = Reply (FlashLoader::*)(const Bytes&);

    // Flash array and registers (loader_flash.cpp).
    Reply clk_set(const Bytes& p);
    Reply plain_ok(const Bytes& p);
    Reply boot_info(const Bytes& p);
    Reply erase(const Bytes& p);
    Reply chip_erase(const Bytes& p);
    Reply write(const Bytes& p);
    Reply read(const Bytes& p);
    Reply switch_bank(const Bytes& p);
    Reply read_jid(const Bytes& p);
    Reply read_status(const Bytes& p);
    Reply write_status(const Bytes& p);
    Reply write_check(const Bytes& p);
    Reply set_para(const Bytes& p);
    Reply read_sha(const Bytes& p);
    Reply xip_read_sha(const Bytes& p);
    Reply xip_start(const Bytes& p);
    Reply xip_finish(const Bytes& p);
    Reply decompress_write(const Bytes& p);
    Reply log_read(const Bytes& p);
    // The time-out setting and the memory word write, the two raw frames (flash_loader.cpp).
    Reply opt_finish(const Bytes& p);
    Reply memory_write(const Bytes& p);
    // OTP regions (loader_otp.cpp).
    Reply otp_erase(const Bytes& p);
    Reply otp_write(const Bytes& p);
    Reply otp_read(const Bytes& p);
    Reply otp_set_para(const Bytes& p);
    Reply otp_get_para(const Bytes& p);
    Reply otp_lock_by_index(const Bytes& p);
    Reply otp_lock_by_addr(const Bytes& p);
    Reply otp_erase_by_index(const Bytes& p);
    Reply otp_write_by_index(const Bytes& p);
    Reply otp_read_by_index(const Bytes& p);
    // Efuses, MAC address and the secure channel (loader_efuse.cpp).
    Reply efuse_write(const Bytes& p);
    Reply efuse_read(const Bytes& p);
    Reply efuse_read_mac(const Bytes& p);
    Reply efuse_write_mac(const Bytes& p);
    Reply efuse_security_write(const Bytes& p);
    Reply efuse_security_read(const Bytes& p);
    Reply ecdh_get_pk(const Bytes& p);
    Reply ecdh_challenge(const Bytes& p);

  private:
    SimFlash& flash();
    Reply busy_reply(std::uint32_t ms) const;
    // Longest read the loader answers: the data a write of a whole transfer block carries.
    std::uint32_t read_limit() const;
    Reply efuse_store(const Bytes& p, bool secure);
    std::optional<Reply> otp_region_check(std::uint32_t first, std::uint32_t last,
                                          std::uint16_t locked_code);

    SimChip& _chip;
    int _bank = 0;
    bool _xip = false;
    // Decompress-write in progress: stream start in flash, compressed bytes taken, output put.
    std::unique_ptr<XzStream> _xz;
    std::uint32_t _xz_base = 0;
    std::uint32_t _xz_in = 0;
    std::uint32_t _xz_out = 0;
    bool _xz_failed = false;
    std::optional<EcKey> _ecdh_key;
    Bytes _channel_key;
};

// Reads `count` little-endian words from the payload start; false when it is not exactly
// 4 * count bytes long (or, with `at_least`, shorter).
bool payload_words(const Bytes& payload, std::uint32_t* words, std::size_t count,
                   bool at_least = false);

}  // namespace korvsim
