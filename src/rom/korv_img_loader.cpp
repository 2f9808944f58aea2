// KorvImgLoader: construction, the one-command exchange with the boot ROM, and the image reader
// that feeds the commands' data from the RAM image file.
#include "rom/korv_img_loader.h"

#include <algorithm>
#include <cctype>

#include "chipsupport/chip_support_module.h"
#include "core/korv_utils.h"
#include "core/run_stop.h"
#include "link/interface_kind.h"
#include "rom/boot_commands.h"
#include "rom/korv_img_loader_detail.h"

namespace {

// Builds the loader and carries out single boot ROM commands: a name is looked up in the command
// table, framed with data from the image where the entry asks for it, and answered by a data
// response or a plain acknowledgement. The open image, the segment count and the provider flag sit
// in _d, shared with the image loading code. Each read advances the image position, so the order
// of commands decides which bytes each one carries. A command on an interface without a serial
// link throws KorvError.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The bytes the chip support module sends instead of "run_image", or nullopt.
std::optional<Bytes> pre_run_frames(const std::string& chip_type) {
    const chipsupport::ChipSupportModule* module = chipsupport::find_chip_module(chip_type);
    if (module == nullptr ||
        module->chiptype_patch.img_load_create_predata_before_run_img == nullptr) {
        return std::nullopt;
    }
    return module->chiptype_patch.img_load_create_predata_before_run_img();
}

}  // namespace

// The chip type and name are copied from the member _params, not from the parameter, which has
// been moved from by then. This depends on _params being declared before them in the class.
KorvImgLoader::KorvImgLoader(ImgLoaderParams params, SerialPort& port, Clock& clock)
    : _params(std::move(params)),
      _clock(clock),
      _chip_type(_params.chip_type),
      _chip_name(_params.chip_name),
      _d(std::make_unique<Detail>()) {
    _params.interface = lower(_params.interface);
    if (is_interface(_params.interface, InterfaceKind::Uart)) {
        _link = std::make_unique<KRSerialUart>(port, clock);
        if (_params.pwd) {
            _link->set_password(*_params.pwd);
        }
    }
}

// Destroying a thread object that is still joinable ends the program, and the sender also uses
// this object, so it is joined before any member goes away.
KorvImgLoader::~KorvImgLoader() {
    stop_sync_sender();
}

KRSerialUart& KorvImgLoader::link() {
    if (!_link) {
        throw KorvError("No serial link for interface " + _params.interface);
    }
    return *_link;
}

void KorvImgLoader::boot_install_cmds_callback() {
    _d->providers_installed = true;
}

Bytes KorvImgLoader::get_sync_bytes(std::size_t n) {
    return Bytes(std::min<std::size_t>(n, 512), 0x55);
}

void KorvImgLoader::set_isp_baudrate(std::uint32_t baud) {
    korv_utils::printf("ISP mode speed: ", baud);
    _isp_speed = baud;
}

LinkResponse KorvImgLoader::boot_process_one_section(const std::string& section,
                                                     std::size_t data_len,
                                                     std::optional<std::uint32_t> baudrate) {
    const boot_rom::CommandEntry* entry = boot_rom::find_command(section);
    if (entry == nullptr) {
        throw KorvError("Unknown boot ROM command " + section);
    }
    return boot_process_one_cmd(section, entry->id, data_len != 0 ? data_len : entry->default_len,
                                baudrate);
}

LinkResponse KorvImgLoader::boot_process_one_cmd(const std::string& section, std::uint8_t cmd_id,
                                                 std::size_t length,
                                                 std::optional<std::uint32_t> baudrate) {
    // Checked before the link is touched, so nothing more is written after a stop request. The
    // failed status also ends the caller's loops over blocks and segments.
    if (korv_utils::stop_requested()) {
        return {LinkStatus::failed(), {}};
    }
    KRSerialUart& uart = link();
    const boot_rom::CommandEntry* entry = boot_rom::find_command(section);
    const bool has_provider = entry != nullptr && entry->from_image && _d->providers_installed;
    const Bytes data = has_provider ? boot_process_load_cmd(section, length) : Bytes{};
    Bytes frame = boot_rom::make_frame(cmd_id, data);
    if (section == "run_image") {
        // Where the chip support module supplies its own bytes, they replace the whole frame built
        // above, command header included.
        frame = pre_run_frames(_chip_type).value_or(frame);
    }
    // Noted before the switch so that a failed command can put the old speed back. On success the
    // new speed stays in force for the commands that follow.
    const std::optional<std::uint32_t> noted_speed = uart.get_baudrate();
    if (baudrate) {
        uart.set_baudrate(*baudrate);
    }
    uart.write(frame);
    LinkResponse reply;
    if (entry != nullptr && entry->response) {
        reply = uart.deal_response();
    } else {
        reply.status = uart.deal_ack();
    }
    if (!reply.status.is_ok()) {
        if (noted_speed) {
            uart.set_baudrate(*noted_speed);
        }
        korv_utils::printf("Response: ", reply.status);
    }
    if (entry == nullptr || !entry->response) {
        reply.data.clear();
    }
    return reply;
}

Bytes KorvImgLoader::read_image(std::size_t n) {
    Bytes data;
    if (!_d->image.is_open()) {
        return data;
    }
    // Never trust a length from the file beyond what the file holds.
    const auto here = _d->image.tellg();
    _d->image.seekg(0, std::ios::end);
    const auto end = _d->image.tellg();
    _d->image.seekg(here);
    // A failed tellg gives -1, which is treated as nothing left to read.
    const std::size_t left = here >= 0 && end >= here ? static_cast<std::size_t>(end - here) : 0;
    data.resize(std::min(n, left));
    _d->image.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(_d->image.gcount()));
    return data;
}

Bytes KorvImgLoader::boot_process_load_cmd(const std::string& section, std::size_t n) {
    if (n == 0) {
        return {};
    }
    // A short read yields no data at all, so the command never carries part of a block.
    Bytes data = read_image(n);
    if (data.size() < n) {
        korv_utils::printf("Read error, expected len=", n, "read len=", data.size());
        return {};
    }
    // The count takes four bytes from the offset, hence the check on n. send_segments later uses
    // the stored value as its loop counter.
    if (const auto offset = boot_rom::segment_count_offset(section); offset && n >= *offset + 4) {
        _d->seg_cnt = boot_rom::read_le32(data, *offset);
        korv_utils::printf("The segcnt is ", _d->seg_cnt);
    }
    // The block starts with the signature's length, and the rest of it is read here because its
    // size is known only now. With n of 4 and a length of 70, another 74 bytes follow, giving 78
    // in total, which is sig_len + 8.
    if ((section == "load_signature" || section == "load_signature2") && data.size() >= 4) {
        const std::size_t sig_len = boot_rom::read_le32(data, 0);
        const Bytes rest = read_image(sig_len + 4);
        data.insert(data.end(), rest.begin(), rest.end());
        if (data.size() != sig_len + 8) {
            korv_utils::printf("read signature error,expected len=", sig_len + 4,
                               "read len=", data.size());
        }
    }
    return data;
}
