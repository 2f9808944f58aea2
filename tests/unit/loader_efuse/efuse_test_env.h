// Test environment of the efuse and OTP driver tests: a private application directory with a
// keys file, keys made by the openssl program, a log capture, and a loader driver connected to
// an in-process simulated chip that already runs its flash loader.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "link/kr_serial_uart.h"
#include "loader/base_eflash_loader.h"
#include "sim/sim_chip.h"
#include "sim_chip_port.h"
#include "support/app_dir.h"

namespace efusetest {

// Every log line while alive.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
    std::string all() const;

  private:
    std::vector<std::string> _lines;
};

// The tool code recorded first since the last clear.
std::string recorded_code();

// A loader driver over a simulated chip running its flash loader. No handshake is needed.
struct SimDriver {
    explicit SimDriver(korvsim::ChipConfig chip_config, LoaderRequest request = {});
    ~SimDriver();

    FakeClock clock;
    std::unique_ptr<korvsim::SimChip> chip;
    std::unique_ptr<SimChipPort> port;
    std::unique_ptr<KRSerialUart> link;
    std::unique_ptr<BaseEflashLoader> driver;
};

// A flash OTP parameter record (12 bytes) with the fields the driver reads.
Bytes otp_record(unsigned region_cnt, unsigned secreg_size, unsigned lb_share, unsigned lb_offset,
                 const std::vector<unsigned>& lb_cmds, unsigned lb_len);
// The same with the lock bit command count given apart from the commands.
Bytes otp_record_count(unsigned region_cnt, unsigned secreg_size, unsigned lb_offset,
                       unsigned count);

korvsim::ChipConfig chip_config(const std::string& chip, const std::string& revision = "a0");

}  // namespace efusetest
