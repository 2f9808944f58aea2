// Low latency for USB-serial adapters. Every chunk of a transfer waits for its acknowledgement,
// so an adapter that holds received bytes back for its latency timer (16 ms on common parts)
// can cost more than the chunk's line time. The driver is asked for low latency, and a writable
// latency timer in sysfs is set to 1 ms for as long as the port is open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class SerialLatency {
  public:
    // `sysfs` is the root of the sysfs tree ("/sys" on a running system).
    explicit SerialLatency(std::filesystem::path sysfs = "/sys") : _sysfs(std::move(sysfs)) {}

    // Applies both settings to the open port `device` (descriptor `fd`) and logs what was done;
    // where neither applies (a pseudo-terminal, a plain UART) it does nothing and says nothing.
    void apply(int fd, const std::string& device);
    // Puts the latency timer back to its value before apply().
    void restore();

  private:
    std::filesystem::path _sysfs;
    std::filesystem::path _timer;          // the latency_timer file that apply() changed
    std::optional<std::string> _previous;  // its content before
};
