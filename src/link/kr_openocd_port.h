// KorvOpenocdPort: the chip link of the interface "openocd". It starts an OpenOCD server for the
// adapter kind, talks to the server's telnet command console and reaches the chip's RAM through
// console commands ("mdw"/"mdb" to read, "mwb"/"load_image" to write); command frames travel
// through the RAM mailbox (MailboxLink).
//
// The link ends the OpenOCD process it started, on a failed open and at close, so that no
// server is left holding the adapter and the console port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "link/console_transport.h"
#include "link/mailbox_link.h"
#include "link/openocd_server.h"
#include "link/telnet_console.h"

struct OpenocdEnv {
    // Empty: a TCP connection.
    std::function<std::unique_ptr<ConsoleTransport>()> make_transport;
    // Starts the server; empty: a ThreadOpenocdServer. Throws KorvError when it cannot start.
    std::function<std::unique_ptr<OpenocdServer>(const OpenocdServerSettings&)> start_server;
    // True when something listens on the TCP port already; empty: the system's listeners.
    std::function<bool(std::uint16_t port)> port_taken;
};

class KorvOpenocdPort : public MailboxLink {
  public:
    // The clock must outlive the link. `console_port` is the telnet port OpenOCD is told to use;
    // 0 means a free port chosen for each run.
    explicit KorvOpenocdPort(Clock& clock, std::uint16_t console_port = 4444, OpenocdEnv env = {});
    ~KorvOpenocdPort() override;

    // Opens once: device = adapter kind, probe_sn = the probe's serial text. Refuses a fixed
    // console port something already listens on; starts the server, connects to its console
    // (retrying until it listens, at most 10 s, and giving up as soon as the server has ended),
    // makes sure the listener is that server's before a single command, and sets the adapter
    // speed where the adapter has a clock to set (not korvsim's bit-bang port). A failure logs
    // "Failed to connect openocd server", records tool code 0009 and closes the link. Returns
    // false, as every probe link does.
    bool repeat_init(const LinkOpenParams& params) override;
    // The marker (every command sent has run), "shutdown", the console closed once the server
    // closed it, the server process ended.
    void close() override;

    // More than 32 bytes through a file and "load_image", else one "mwb" per byte; nothing is
    // read back.
    void if_raw_write(std::uint32_t address, const Bytes& data) override;
    // Up to 4 bytes with "mdb"; more as "mdb" up to the next word address and "mdw" for the
    // rest. Throws KorvError when the console shows anything but the memory asked for.
    Bytes if_raw_read(std::uint32_t address, std::size_t count) override;

    // "halt"; true.
    bool halt_cpu() override;
    // "halt", then "reset".
    int reset_cpu(int delay_ms = 0) override;
    // "halt"; the PC to the run address (kr310, kr420, kr420e) or to the image's entry word
    // (the other chips), then "resume".
    bool set_pc_msp(const std::string& pc_hex, const std::string& msp_hex) override;
    std::uint32_t image_load_addr() const override;

    // Sends the marker line and reads up to it: the console is in a known state afterwards.
    void if_clear_buff();
    // if_clear_buff, then the probe handshake.
    LinkStatus if_shakehand(const ProbeShakehandSettings& settings = {}) override;

    bool initialised() const { return _initialised; }

  protected:
    std::size_t handshake_poll_len() const override { return 16; }

  private:
    // The console port of this run; throws KorvError when the fixed one is taken.
    std::uint16_t console_port_for_run() const;
    bool connect_console(std::uint32_t speed);
    // One attempt to reach the console of the server this link started.
    bool connect_own_console();
    void command(const std::string& line);
    // Sends `line` and the marker line; returns the console text up to the marker.
    std::string command_output(const std::string& line);
    Bytes read_bytes(std::uint32_t address, std::size_t count);
    Bytes read_words(std::uint32_t address, std::size_t count);
    // The run's private folder, made before the server starts: it records the server's process
    // and holds the "load_image" file.
    void make_run_dir();
    // That folder, refused when the console could not name it.
    const std::filesystem::path& load_dir();

    OpenocdEnv _env;
    std::uint16_t _configured_port;  // 0: a free port per run
    std::uint16_t _console_port = 0;
    bool _foreign_listener_logged = false;
    TelnetConsole _console;
    std::unique_ptr<OpenocdServer> _server;
    bool _initialised = false;
    bool _sets_speed = true;  // the adapter takes "adapter speed" once it runs
    std::filesystem::path _load_dir;
};

// A number as the console takes it: lower-case hexadecimal with "0x", no leading zeros.
std::string openocd_number(std::uint64_t value);
