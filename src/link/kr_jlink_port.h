// KorvJLinkPort: the chip link of the interface "jlink". It opens a J-Link probe through the
// J-Link access layer, loads and starts images through the probe's memory access, and exchanges
// command frames through the RAM mailbox (MailboxLink).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/jlink_access.h"
#include "link/mailbox_link.h"

// Runs J-Link Commander with an argument vector (argv[0] the program); returns its output.
struct CommanderRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};
using CommanderRunner =
    std::function<CommanderRun(const std::string& program, const std::vector<std::string>& args)>;

struct JLinkEnv {
    // The access layer, made at the first open; empty: the library from utils/jlink or the
    // system.
    std::function<std::unique_ptr<JLinkAccess>()> open_library;
    // Empty: J-Link Commander ("JLinkExe") from the search path, started without a shell.
    CommanderRunner run_commander;
};

class KorvJLinkPort : public MailboxLink {
  public:
    // The clock must outlive the link.
    explicit KorvJLinkPort(Clock& clock, JLinkEnv env = {});
    ~KorvJLinkPort() override;

    // Opens and connects the probe once; later calls while open change nothing. The serial number
    // in the device text (jlink_serial_from_port) selects the probe, else the default one; a
    // serial number out of range, like library errors, throws KorvError. Returns false, as every
    // probe link does.
    bool repeat_init(const LinkOpenParams& params) override;
    void close() override;

    // Algorithm of the probe's memory access: whole words as one 32-bit write, the 1-3 left-over
    // bytes as 8-bit accesses; reads word-wise from a word address, byte-wise elsewhere.
    void if_raw_write(std::uint32_t address, const Bytes& data) override;
    Bytes if_raw_read(std::uint32_t address, std::size_t count) override;

    bool halt_cpu() override;
    // Reset pin low, high, then a core reset after `delay_ms` without halting afterwards.
    int reset_cpu(int delay_ms = 0) override;
    // kr310/kr420/kr420e: J-Link Commander halts the core and sets the PC to the run address
    // (the entry argument is not used); the other chips: PC and SP through the probe, then run.
    bool set_pc_msp(const std::string& pc_hex, const std::string& msp_hex) override;

    void before_image_write() override { reset_cpu(); }
    std::uint32_t image_load_addr() const override;
    // The loaded image runs once the probe lets go of the core.
    void after_image_start() override;

    bool initialised() const { return _initialised; }

  private:
    bool start_with_commander();
    // The Commander's arguments for the speed and the probe of the open link.
    std::vector<std::string> commander_args(const std::string& script) const;

    JLinkEnv _env;
    std::unique_ptr<JLinkAccess> _access;  // loaded at the first open, kept until the link goes
    bool _initialised = false;
    // The probe the library opened; the Commander is sent to the same one.
    std::optional<std::uint32_t> _serial;
};
