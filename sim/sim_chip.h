// The simulated KR chip: boot ROM and RAM-resident flash loader behind one bytes-in, bytes-out
// object with an injected clock. It does no I/O: the pty server (or a test) feeds it what the
// host sent and writes back what it returns. Debug probes reach it through memory access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/clock.h"
#include "sim/chip_config.h"
#include "sim/chip_traits.h"
#include "sim/faults.h"
#include "sim/reply.h"
#include "sim/sim_efuse.h"
#include "sim/sim_flash.h"

namespace korvsim {

enum class Mode {
    boot_rom,
    flash_loader,
    firmware,      // the flash's firmware runs: only a firmware with ISP support has a console
    isp_wait,      // the boot firmware restarted for ISP and waits for the host's sync burst
    isp_receiver,  // the boot firmware's ISP receiver serves commands
};

// Width of one debug memory access; the address must be a multiple of it.
enum class Access { u8 = 1, u16 = 2, u32 = 4 };

enum class CoreRegister { pc, sp };

// The core as a debugger sees it. korvsim runs no code: a resumed core "runs" the flash loader
// when its PC points into the placeholder loader in RAM, and the boot ROM otherwise.
struct CoreState {
    bool halted = false;
    bool held_in_reset = false;  // reset pin driven low
    std::uint32_t pc = kBootRomPc;
    std::uint32_t sp = 0;
    bool pc_moved = false;     // set by a reset or a PC write; a resume then starts from the PC
    int pending_mailbox = -1;  // HRDY came while halted: served on resume
};

// One frame as the chip saw or answered it, for the frame log.
struct FrameEvent {
    bool from_host;
    std::string command;  // command name, "sync" for a 0x55 burst, "?" for an unknown id
    Bytes bytes;
    bool pin = false;        // not bytes on the line: a reset or boot pin change, a restart
    std::uint32_t baud = 0;  // line rate of the host's port at the time; 0 when unknown
};

class BootRom;
class Boot2Isp;
class FlashLoader;

class SimChip {
  public:
    // Throws KorvError for an unusable configuration (unknown chip, bad JEDEC ID, key sizes).
    SimChip(ChipConfig config, Clock& clock);
    ~SimChip();
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // Bytes from the host; returns the answer bytes due now.
    Bytes feed(const Bytes& in);
    // Answer bytes that became due since (pending erase, slowed answers); a mailbox reply that
    // became due is put into RAM.
    Bytes poll();
    // Clock time (us) at which poll() will have something, if anything is scheduled.
    std::optional<std::int64_t> next_due_us() const;

    // Power-on reset: partial input and scheduled answers dropped; the chip starts in its boot
    // ROM, or runs the flash's firmware when its boot pin is low (a firmware with ISP support,
    // or a board whose USB bridge drives the pins).
    void reset();
    // Reset with the boot pin held high (the USB bridge's RESET command): the boot ROM runs.
    void reset_to_boot_rom();
    // The boot pin level a later reset starts from (high: boot ROM).
    void set_boot_pin(bool high) { _boot_pin_high = high; }
    // The reset pin as the USB bridge drives it: low holds the chip (its UART hears nothing),
    // high lets it start by its boot pin.
    void drive_reset_pin(bool high);

    // The flash loader's UART after a clk_set: the boot ROM and a fresh flash loader follow
    // whatever rate the host syncs at; once the loader switched its UART, bytes at any other
    // line speed are noise to it and are dropped.
    void set_uart_baud(std::uint32_t baud) { _uart_baud = baud; }
    std::uint32_t uart_baud() const { return _uart_baud; }
    Mode mode() const { return _mode; }
    // The line rate the host set, in baud; 0 when unknown (no line, as in unit tests).
    void set_line_speed(std::uint32_t baud) { _line_speed = baud; }
    std::uint32_t line_speed() const { return _line_speed; }
    // How long a started frame may stay incomplete before it is dropped; the flash loader's
    // time-out setting changes it (0 keeps it), a restart brings back the configured one.
    void set_frame_timeout_ms(std::uint32_t ms);

    // Debug probe access to RAM. A write that leaves HRDY in the mailbox hand-shake word (in
    // one word access or byte by byte) makes the running flash loader take the frame written
    // into the data area since the previous HRDY and put its reply block there, then SACK into
    // the hand-shake word.
    void memory_write(std::uint32_t addr, const Bytes& data);
    Bytes memory_read(std::uint32_t addr, std::size_t count) const;
    // The probe starts the loaded image: the flash loader runs from here on.
    void start_cpu(std::uint32_t pc, std::uint32_t sp);

    // Debug port (sim_debug.cpp). Accesses check their alignment (KorvError otherwise), as
    // the chip's bus would fault on a misaligned word.
    void access_write(std::uint32_t addr, Access width, const Bytes& data);
    Bytes access_read(std::uint32_t addr, Access width, std::size_t count) const;
    void halt();
    // Lets the core run; starts the flash loader when the PC was moved into the loaded
    // placeholder loader, and serves a mailbox request that came while halted.
    void resume();
    bool halted() const { return _core.halted || _core.held_in_reset; }
    // Core reset through the debug port: the chip restarts at its reset PC, halted on request.
    void core_reset(bool halt_after);
    // Reset pin: low holds the chip in reset, high releases it into a run from the reset PC,
    // or halted at the reset PC when `halt_on_release` (a debugger's reset with halt request).
    void set_reset_pin(bool high, bool halt_on_release = false);
    void write_core_register(CoreRegister reg, std::uint32_t value);
    const CoreState& core() const { return _core; }

    const ChipConfig& config() const { return _config; }
    // Longest payload of a frame on the path the current frame came by: the UART's transfer
    // block, or the RAM mailbox's data area.
    std::uint32_t payload_limit() const;
    const ChipTraits& traits() const { return *_traits; }
    SimFlash& flash(int bank);
    bool has_flash2() const { return _flash2 != nullptr; }
    SimEfuse& efuse() { return _efuse; }
    FaultPlan& faults() { return _faults; }
    void set_frame_observer(std::function<void(const FrameEvent&)> observer) {
        _observer = std::move(observer);
    }

    // Used by the firmware parts.
    void enter_flash_loader();
    void enter(Mode mode);
    std::int64_t now_us() const { return _clock.now_us(); }
    Bytes boot_info() const;
    // Text the firmware prints, `delay_us` from now (subject to answer faults by `name`).
    void announce(const std::string& name, Bytes text, std::int64_t delay_us);
    // A sync burst was taken: the rest of it is not a new handshake.
    void note_sync() { _last_sync_us = _clock.now_us(); }
    void log_event(const FrameEvent& event);
    void ram_write(std::uint32_t addr, const Bytes& data);
    Bytes ram_read(std::uint32_t addr, std::size_t count) const;

  private:
    void validate_settings() const;
    void take_input();
    void take_sync();
    std::size_t frame_size() const;
    Reply dispatch(const Bytes& frame, std::string& name);
    void emit(const std::string& name, Reply reply, std::int64_t delay_us = 0);
    void restart(bool boot_rom);
    bool boot2_has_line() const;
    void drop_stale_input();
    void serve_mailbox(std::size_t index);
    void post_mailbox_reply(std::size_t index, const std::string& name, const Bytes& block);
    void restart_core();
    bool loader_entry(std::uint32_t pc) const;
    void notify(bool from_host, const std::string& name, const Bytes& bytes);
    void schedule(std::int64_t due_us, const std::string& name, Bytes bytes);

    ChipConfig _config;
    const ChipTraits* _traits;
    Clock& _clock;
    std::unique_ptr<SimFlash> _flash;
    std::unique_ptr<SimFlash> _flash2;
    SimEfuse _efuse;
    FaultPlan _faults;
    std::unique_ptr<BootRom> _rom;
    std::unique_ptr<FlashLoader> _loader;
    std::unique_ptr<Boot2Isp> _boot2;
    bool _boot_pin_high = true;
    Mode _mode = Mode::boot_rom;
    std::uint32_t _line_speed = 0;
    std::uint32_t _frame_timeout_ms;
    Bytes _input;
    std::uint32_t _uart_baud = 0;  // 0: follows the host
    std::int64_t _last_input_us = 0;
    std::int64_t _last_sync_us = -1;
    // Answers waiting for their time, with the command they answer (for the frame log).
    std::multimap<std::int64_t, std::pair<std::string, Bytes>> _outbox;
    std::int64_t _busy_until_us = 0;       // no frame is taken while an erase runs
    std::map<std::uint32_t, Bytes> _ram;   // 4 KiB pages
    std::array<Bytes, 2> _mailbox_frames;  // one per mailbox of the chip traits
    bool _serving_mailbox = false;         // the frame being dispatched came through RAM
    // A mailbox request the loader is still working on (an erase, a slowed answer): its reply
    // block goes into RAM when due.
    struct MailboxReply {
        std::size_t index;
        std::string name;
        Bytes block;
        std::int64_t due_us;
    };
    std::optional<MailboxReply> _mailbox_reply;
    CoreState _core;
    std::function<void(const FrameEvent&)> _observer;
};

}  // namespace korvsim
