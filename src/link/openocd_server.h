// The OpenOCD server the OpenOCD link starts: which configuration files an adapter kind uses on a
// chip type, the server's argument order, and ThreadOpenocdServer, the thread that runs the
// process, waits for it and logs its output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process_runner.h"

struct OpenocdServerSettings {
    std::string chip_type = "kr310";
    std::string device = "rv_dbg_plus";  // adapter kind: the loader configuration's openocd_config
    std::optional<std::string> serial;   // the probe's USB serial number text
    std::uint16_t console_port = 4444;   // telnet port of the command console
};

// The configuration files (in the folder utils/openocd) of an adapter kind on a chip type.
struct OpenocdConfigFiles {
    std::string adapter;
    std::optional<std::string> target;  // absent: the adapter file describes the target too
    bool takes_serial = true;           // an FTDI adapter, selected by "ftdi_serial"
    // The adapter's clock can be set once it runs ("adapter speed" on the console); a bit-bang
    // adapter has no clock of its own, and OpenOCD answers the command with an error.
    bool sets_speed = true;
};
OpenocdConfigFiles openocd_config_files(const std::string& device, const std::string& chip_type);

// The server's arguments after the program: the adapter file, the probe serial (FTDI adapters),
// the target file, then the console port, with OpenOCD's gdb and tcl ports switched off so that
// runs side by side do not collide.
std::vector<std::string> openocd_arguments(const OpenocdServerSettings& settings,
                                           const std::filesystem::path& folder);

// The server program: "openocd.exe" in `folder` on Windows; elsewhere "openocd" in `folder` when
// present, else on the search path. Nothing when there is none.
std::optional<std::string> find_openocd_program(const std::filesystem::path& folder,
                                                const std::string& system);

// What the link needs of a started server.
class OpenocdServer {
  public:
    virtual ~OpenocdServer() = default;
    // True once the process has ended (and its output was logged).
    virtual bool exited() const = 0;
    // Ends the process if it still runs, after a grace time to leave on its own ("shutdown"),
    // and waits until its output was logged.
    virtual void stop() = 0;
    // True when the socket listening on TCP `port` is the running server's own.
    virtual bool owns_listener(std::uint16_t port) const = 0;
    // The process ID of the server process while it runs; nothing for a server that is none.
    virtual std::optional<pid_t> pid() const { return std::nullopt; }
};

class ThreadOpenocdServer : public OpenocdServer {
  public:
    // Logs "SN is " and the serial when one is given.
    explicit ThreadOpenocdServer(OpenocdServerSettings settings = {});
    ~ThreadOpenocdServer() override;

    // Logs the program and its arguments and starts it with the thread that waits for it.
    // Throws KorvError when the program is missing or cannot be started.
    void start();
    bool exited() const override;
    void stop() override;
    bool owns_listener(std::uint16_t port) const override;
    std::optional<pid_t> pid() const override;

  private:
    void run();

    OpenocdServerSettings _settings;
    std::unique_ptr<BackgroundProcess> _process;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::condition_variable _ended_cv;
    bool _ended = false;
};
