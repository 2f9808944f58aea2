// The link kinds of the loader driver: what differs between reaching the flash loader through the
// boot ROM on a serial port and through a probe's RAM mailbox. The loader session holds one of
// these and reaches the chip only through it and its ChipLink, so no code outside this file's
// implementation asks which kind of link it has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "link/chip_link.h"
#include "rom/korv_img_loader.h"

class SerialPort;

// Where the link goes and at which speeds: the serial device or the probe's settings path with
// its serial number, the load speed (baud, or kHz on a probe) and the boot ROM's speed.
struct LinkTarget {
    std::string device;
    std::string probe_sn;
    std::uint32_t speed = 0;
    std::uint32_t boot_speed = 0;
    std::string chip_type;
    std::string chip_name;

    LinkOpenParams open_params(std::uint32_t at_speed) const {
        return {device, probe_sn, at_speed, chip_type, chip_name};
    }
};

// What bringing the flash loader up needs besides the target.
struct BringUpRequest {
    HandshakeSettings handshake;  // the boot ROM handshake (serial links)
    ImgLoadOptions options;       // the keys of a signed loader (serial links)
    std::string loader_file;      // the flash loader binary (probe links load it themselves)
    bool chip_detected = false;   // detection already hand-shook with the boot ROM
};

struct LoaderLoadResult {
    bool success = false;
    std::optional<std::string> bootinfo;
    std::string reason;
};

struct BootInfoAnswer {
    bool success = false;
    std::string bootinfo;
    std::optional<std::string> chip_ver;  // the revision the boot ROM client settled on
};

class LoaderLink {
  public:
    virtual ~LoaderLink() = default;

    virtual ChipLink& link() = 0;
    // Synchronises with the running flash loader, which listens at `speed`.
    virtual LinkStatus handshake(const LinkTarget& target, std::uint32_t speed, bool isp_mode_sign,
                                 double isp_time) = 0;
    // Loads the flash loader into RAM and starts it; the serial link logs how long it took.
    virtual LoaderLoadResult load_flash_loader(const LinkTarget& target,
                                               const BringUpRequest& request) = 0;
    // The boot ROM's boot information (only where a boot ROM answers on the link).
    virtual BootInfoAnswer get_boot_info(const LinkTarget& target,
                                         const BringUpRequest& request) = 0;
    // Resets the chip so that it starts again; a probe resets the core itself.
    virtual void reset_cpu() = 0;
    // True when the line has a speed the flash loader can be switched to.
    virtual bool has_line_speed() const = 0;
};

// The serial port with the boot ROM client that owns the serial link on it.
std::unique_ptr<LoaderLink> make_uart_loader_link(std::unique_ptr<SerialPort> port,
                                                  const ImgLoaderParams& params, Clock& clock,
                                                  std::optional<std::uint32_t> isp_speed);
// A probe link (J-Link, CK-Link, OpenOCD).
std::unique_ptr<LoaderLink> make_probe_loader_link(std::unique_ptr<ChipLink> probe);
// A link that already talks to a running flash loader, borrowed from its owner: it can neither
// hand-shake, load nor reset. The seam for driving single operations directly.
std::unique_ptr<LoaderLink> make_attached_loader_link(ChipLink& link);
