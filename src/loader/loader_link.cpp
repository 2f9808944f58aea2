// The three link kinds: the boot ROM on a serial port, a probe's RAM mailbox, and a borrowed link.
#include "loader/loader_link.h"

#include "core/korv_utils.h"
#include "link/kr_serial_uart.h"
#include "link/probe_link.h"
#include "link/serial_port.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

namespace {

// Reaches the chip through the boot ROM client, which works on a serial port this object owns.
// Callers get the client's own serial link, so handshakes, loading and later commands share one
// connection.
class UartLoaderLink : public LoaderLink {
  public:
    UartLoaderLink(std::unique_ptr<SerialPort> port, const ImgLoaderParams& params, Clock& clock,
                   std::optional<std::uint32_t> isp_speed)
        : _clock(clock),
          _port(std::move(port)),
          _img_loader(std::make_unique<KorvImgLoader>(params, *_port, clock)) {
        // Without a given ISP speed the client keeps its own setting.
        if (isp_speed) {
            _img_loader->set_isp_baudrate(*isp_speed);
        }
    }

    ChipLink& link() override { return uart(); }

    LinkStatus handshake(const LinkTarget& target, std::uint32_t speed, bool isp_mode_sign,
                         double isp_time) override {
        // The port is set up for the requested speed first, as the handshake runs over it.
        uart().repeat_init(target.open_params(speed));
        HandshakeSettings s{false, 100, 100, true, 0, 2, isp_mode_sign, isp_time, false};
        return _img_loader->toggle_boot_or_handshake(2, s);
    }

    LoaderLoadResult load_flash_loader(const LinkTarget& target,
                                       const BringUpRequest& request) override {
        std::int64_t t0 = _clock.now_us();
        // The boot ROM stage and the load both use the boot speed; the faster load speed is not
        // used here. The client's result text becomes the reason, in which step 2 looks for
        // "error_shakehand".
        ImgLoadResult r = _img_loader->img_load_process(target.boot_speed, target.boot_speed,
                                                        request.handshake, request.options);
        ku::printf("Load helper bin time cost(ms): ", loader::elapsed_ms(_clock, t0));
        return {r.success, r.bootinfo, r.result};
    }

    // Tries the short way first when the chip was detected, and falls back to the full handshake
    // if that gives no good answer. A failed direct query is therefore not an error yet.
    BootInfoAnswer get_boot_info(const LinkTarget& target, const BringUpRequest& request) override {
        BootInfoAnswer out;
        if (request.chip_detected) {
            // Detection has already hand-shaken with the boot ROM: ask directly.
            uart().repeat_init(target.open_params(target.boot_speed));
            // The boot ROM commands are installed before one of them is sent by name on the next
            // line.
            _img_loader->boot_install_cmds_callback();
            LinkResponse r = _img_loader->boot_process_one_section("get_boot_info", 0);
            if (r.status.is_ok()) {
                out.success = true;
                out.bootinfo = ku::bytearray_to_hexstr(r.data);
            }
        }
        if (!out.success) {
            auto [ok, info] = _img_loader->img_get_bootinfo(target.boot_speed, target.boot_speed,
                                                            request.handshake, target.boot_speed);
            out.success = ok;
            out.bootinfo = info;
        }
        // Taken after either way, so the caller learns the version the client has found so far.
        out.chip_ver = _img_loader->chip_version();
        return out;
    }

    void reset_cpu() override { uart().reset(); }
    bool has_line_speed() const override { return true; }

  private:
    // The reference belongs to the client and is valid only as long as this object lives.
    KRSerialUart& uart() { return *_img_loader->serial_link(); }

    Clock& _clock;
    std::unique_ptr<SerialPort> _port;
    std::unique_ptr<KorvImgLoader> _img_loader;
};

// Reaches the chip through a debug probe, without the boot ROM: the loader image is written to
// RAM, and no boot information is available.
class ProbeLoaderLink : public LoaderLink {
  public:
    explicit ProbeLoaderLink(std::unique_ptr<ChipLink> link)
        : _link(std::move(link)), _probe(*_link->as_probe()) {}

    ChipLink& link() override { return *_link; }

    // The speed argument and the ISP settings are unused; the probe is opened at the target's own
    // speed.
    LinkStatus handshake(const LinkTarget& target, std::uint32_t, bool, double) override {
        _link->if_init(target.open_params(target.speed));
        return _probe.if_shakehand();
    }

    LoaderLoadResult load_flash_loader(const LinkTarget& target,
                                       const BringUpRequest& request) override {
        _link->if_init(target.open_params(target.speed));
        // The image comes from the request's loader file. The failure text does not begin with
        // "error_shakehand", so step 2 takes it as a real failure and not as a loader already
        // running.
        if (!load_probe_image(_probe, loader::read_file(request.loader_file))) {
            return {false, std::nullopt, "the flash loader did not start"};
        }
        return {true, std::nullopt, ""};
    }

    BootInfoAnswer get_boot_info(const LinkTarget&, const BringUpRequest&) override {
        ku::printf("Interface is not supported");
        // The default answer counts as not successful, which makes step 2 fail when boot ROM mode
        // is chosen on a probe.
        return {};
    }

    void reset_cpu() override { _probe.reset_cpu(); }
    bool has_line_speed() const override { return false; }

  private:
    std::unique_ptr<ChipLink> _link;
    ProbeLink& _probe;
};

// Wraps a link that somebody else has opened and still owns. It passes the link on for commands
// but refuses to bring a chip up, and its reset does nothing. The owner must keep the link alive
// longer than this object.
class AttachedLoaderLink : public LoaderLink {
  public:
    explicit AttachedLoaderLink(ChipLink& link) : _link(link) {}

    ChipLink& link() override { return _link; }
    // Fails whatever the target, because this class does not reopen or reconfigure a link it does
    // not own.
    LinkStatus handshake(const LinkTarget&, std::uint32_t, bool, double) override {
        return LinkStatus::failed();
    }
    LoaderLoadResult load_flash_loader(const LinkTarget&, const BringUpRequest&) override {
        return {false, std::nullopt, "a borrowed link loads no flash loader"};
    }
    BootInfoAnswer get_boot_info(const LinkTarget&, const BringUpRequest&) override { return {}; }
    void reset_cpu() override {}
    bool has_line_speed() const override { return false; }

  private:
    ChipLink& _link;
};

}  // namespace

// Takes over the port, while the clock stays with the caller and must outlive the result.
std::unique_ptr<LoaderLink> make_uart_loader_link(std::unique_ptr<SerialPort> port,
                                                  const ImgLoaderParams& params, Clock& clock,
                                                  std::optional<std::uint32_t> isp_speed) {
    return std::make_unique<UartLoaderLink>(std::move(port), params, clock, isp_speed);
}

// Takes ownership of the probe link, unlike make_attached_loader_link, which only borrows its
// link.
std::unique_ptr<LoaderLink> make_probe_loader_link(std::unique_ptr<ChipLink> probe) {
    return std::make_unique<ProbeLoaderLink>(std::move(probe));
}

std::unique_ptr<LoaderLink> make_attached_loader_link(ChipLink& link) {
    return std::make_unique<AttachedLoaderLink>(link);
}
