// KorvCKLinkPort: the chip link of the interface "cklink". It reaches the chip through the
// CK-Link driver binding (probebind) and exchanges command frames through the RAM mailbox
// (MailboxLink). Every memory access halts the core for its duration, so the flash loader keeps
// serving the mailbox in between.
#pragma once

#include <functional>
#include <string>

#include "link/mailbox_link.h"
#include "link/probebind/cklink.h"

// Gives the driver object for a link that opens: the process-wide one, created with `options`
// by the first link that opens and kept (with its probe selection) for the rest of the process.
using CKLinkDriverSource = std::function<probebind::CKLinkDriver&(const probebind::CKLinkOptions&)>;

// The process-wide CKLink binding object.
probebind::CKLinkDriver& shared_cklink_driver(const probebind::CKLinkOptions& options);

class KorvCKLinkPort : public MailboxLink {
  public:
    // The clock must outlive the link. An empty source means shared_cklink_driver.
    explicit KorvCKLinkPort(Clock& clock, CKLinkDriverSource source = {});
    ~KorvCKLinkPort() override;

    // Opens the target once: device "vid|pid" (each hexadecimal, "0x" optional; a ":" between
    // them is taken as well), probe serial text in `probe_sn`. Throws CKLinkException when no
    // probe answers. Returns false, as every probe link does.
    bool repeat_init(const LinkOpenParams& params) override;
    void close() override;

    // Halt, one driver access, resume.
    void if_raw_write(std::uint32_t address, const Bytes& data) override;
    Bytes if_raw_read(std::uint32_t address, std::size_t count) override;

    bool halt_cpu() override;
    void resume_cpu() override;
    int reset_cpu(int delay_ms = 0) override;
    // Halts; on the chips that start at their run address writes it into the PC register (32);
    // the entry and stack arguments are not used. The caller resumes the core.
    bool set_pc_msp(const std::string& pc_hex, const std::string& msp_hex) override;

    std::uint32_t image_load_addr() const override;
    void after_image_start() override { resume_cpu(); }

    bool initialised() const { return _driver != nullptr; }

  protected:
    // The driver reads the reply header as 16 bytes; the length is its bytes 2 and 3.
    std::size_t reply_header_len() const override { return 16; }

  private:
    probebind::CKLinkDriver& driver() const;

    CKLinkDriverSource _source;
    probebind::CKLinkDriver* _driver = nullptr;  // set while initialised
};

// "42bf|b210", "0x42BF|0xB210" or "42bf:b210" to (vid, pid); nothing when it is not two
// hexadecimal IDs.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_cklink_vidpid(const std::string& text);
