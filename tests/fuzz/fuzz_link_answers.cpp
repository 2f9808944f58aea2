// What the chip sends back over the serial link: acknowledgements and responses of any bytes,
// split into reads of any size, and the boot information taken from a response as every chip
// type reads it (chip type and revision, chip ID, flash pin, follow-up frame).
#include <algorithm>
#include <memory>

#include "core/clock.h"
#include "core/config.h"
#include "core/korv_utils.h"
#include "fuzz_support.h"
#include "link/kr_serial_uart.h"
#include "loader/kr_eflash_loaders.h"
#include "rom/boot_commands.h"

namespace {

const char* const kChipTypes[] = {"kr310", "kr420", "kr420e", "kr530", "kr530mx", "kr532rt"};

// A port that hands out the fuzzed bytes in pieces of the fuzzed sizes; with nothing left a read
// takes its whole time-out on the clock, as a silent chip would.
class StreamPort : public SerialPort {
  public:
    StreamPort(Bytes stream, Bytes pieces, FakeClock& clock)
        : _stream(std::move(stream)), _pieces(std::move(pieces)), _clock(clock) {}
    void open(const std::string&, std::uint32_t baud) override {
        _open = true;
        _baud = baud;
    }
    bool is_open() const override { return _open; }
    void close() override { _open = false; }
    Bytes read(std::size_t max, std::int64_t timeout_ms) override {
        if (_at == _stream.size()) {
            _clock.sleep_ms(timeout_ms);
            return {};
        }
        std::size_t piece = _pieces.empty() ? max : 1 + _pieces[_piece++ % _pieces.size()] % 64;
        std::size_t n = std::min({max, piece, _stream.size() - _at});
        Bytes out(_stream.begin() + static_cast<std::ptrdiff_t>(_at),
                  _stream.begin() + static_cast<std::ptrdiff_t>(_at + n));
        _at += n;
        return out;
    }
    void write(const Bytes&) override {}
    void discard_input() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_baud(std::uint32_t baud) override { _baud = baud; }
    std::uint32_t baud() const override { return _baud; }
    std::vector<SerialPortInfo> list_ports() override { return {}; }
    bool drained() const { return _at == _stream.size(); }

  private:
    Bytes _stream, _pieces;
    FakeClock& _clock;
    std::size_t _at = 0, _piece = 0;
    bool _open = false;
    std::uint32_t _baud = 0;
};

// One loader driver per chip type, for its boot information hooks.
BaseEflashLoader& driver_for(const std::string& chip_type) {
    static std::map<std::string, std::unique_ptr<BaseEflashLoader>> drivers;
    auto& driver = drivers[chip_type];
    if (!driver) {
        driver = make_eflash_loader(chip_type, "a0", {}, {});
    }
    return *driver;
}

void read_boot_info(const Bytes& data) {
    const std::string hex = korv_utils::bytearray_to_hexstr(data);
    const auto [type, version] = config::get_chip_type_and_ver(hex.substr(0, 8));
    for (const char* chip_type : kChipTypes) {
        boot_rom::chip_id_text(hex, chip_type);
        boot_rom::boot_info_follow_up(chip_type, version.value_or(""));
        BaseEflashLoader& driver = driver_for(chip_type);
        driver.get_chip_id(hex);
        driver.get_flash_pin_from_bootinfo(type.value_or(chip_type), hex);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_log();
    fuzz::Input input(data, size);
    const Bytes pieces = input.bytes(input.byte() % 8);
    const Bytes kinds = input.bytes(8);  // what each read expects: even an ack, odd a response
    FakeClock clock;
    StreamPort port(input.rest(), pieces, clock);
    KRSerialUart uart(port, clock, "Linux");
    uart.repeat_init({"fuzz", "", 115200, "kr530", "kr530"});
    for (std::size_t i = 0; !port.drained(); ++i) {
        const bool response = kinds.empty() || (kinds[i % kinds.size()] & 1) != 0;
        if (!response) {
            uart.deal_ack();
            continue;
        }
        LinkResponse r = uart.deal_response();
        FUZZ_CHECK(!r.status.is_ok() || r.data.size() <= 0xFFFF);
        if (r.status.is_ok()) {
            read_boot_info(r.data);
        }
    }
    return 0;
}
