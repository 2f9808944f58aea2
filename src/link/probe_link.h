// Operations only the probe links offer: probe handshake, core control and raw RAM access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "link/link_status.h"

// Settings of a probe handshake; probe links accept them and ignore them, so that the loader
// driver can hand the same record to the serial and the probe paths.
struct ProbeShakehandSettings {
    bool do_reset = false;
    int reset_hold_time = 100;
    int shake_hand_delay = 100;
    bool reset_revert = true;
    int cutoff_time = 0;
    int shake_hand_retry = 2;
    double isp_timeout = 0;
    bool boot_load = false;
};

// Reached through `ChipLink::as_probe()`. Addresses are 32-bit chip addresses; text addresses are
// hexadecimal without prefix, as the probe settings store them.
class ProbeLink {
  public:
    virtual ~ProbeLink() = default;

    // Writes a zero byte through the mailbox and expects "OK"; sends the password when one is set.
    // Returns "OK" or "FL".
    virtual LinkStatus if_shakehand(const ProbeShakehandSettings& settings = {}) = 0;

    virtual bool halt_cpu() = 0;
    virtual int reset_cpu(int delay_ms = 0) = 0;
    virtual bool set_pc_msp(const std::string& pc_hex, const std::string& msp_hex) = 0;
    virtual void if_raw_write(std::uint32_t address, const Bytes& data) = 0;
    virtual Bytes if_raw_read(std::uint32_t address, std::size_t count) = 0;
    // Only the CK-Link link resumes the core on its own request; the others do nothing.
    virtual void resume_cpu() {}
};
