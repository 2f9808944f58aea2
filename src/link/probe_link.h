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

    // Loading an image into RAM and starting it (load_probe_image), in each probe's own order:
    // what comes before the image is written (a reset, or a halt), where it goes for the open
    // chip, and what follows set_pc_msp.
    virtual void before_image_write() { halt_cpu(); }
    virtual std::uint32_t image_load_addr() const = 0;
    virtual void after_image_start() {}
};

// Loads an image through an opened probe link and starts it: the image is `file` from byte 192
// on (the boot header a boot ROM would read is skipped), written at the probe's load address;
// its first word is the stack pointer, its second the entry. False when the file is too short
// to hold the two words or the probe could not start it.
bool load_probe_image(ProbeLink& probe, const Bytes& file);
