// Port discovery: which serial ports, J-Link probes and production programmer interfaces are
// attached. The classification is pure over a port list and a system name ("Windows", "Linux",
// "Darwin"), so that the rules of every system are checked on any machine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/kr_serial_uart.h"  // host_system_name
#include "link/serial_port.h"

// The system's serial ports with description and USB hardware ID text
// ("USB VID:PID=vvvv:pppp SER=serial LOCATION=bus-port"), listed through libserialport, followed
// by the ports declared in the file named by LOOM_EXTRA_SERIAL_PORTS, when that is set: ports
// the system cannot describe, such as a pseudo-terminal that stands for a USB bridge.
std::vector<SerialPortInfo> list_system_serial_ports();

// The declared ports of such a file: one port a line, name, description and hardware ID
// separated by tabs (missing fields "n/a"); empty lines and lines starting with '#' are skipped.
// An unreadable file declares nothing.
std::vector<SerialPortInfo> read_declared_ports(const std::string& path);

// Serial port texts in the order the port selector shows them, with " (PROG)" and " (SDIO)"
// suffixes on programmer and paired ports. `mac_devices` are the "/dev/tty.usb*" names that
// macOS lists (ignored elsewhere).
std::vector<std::string> serial_enumerate(const std::vector<SerialPortInfo>& ports,
                                          const std::string& system,
                                          const std::vector<std::string>& mac_devices = {});
std::vector<std::string> serial_enumerate();

// Six-character programmer IDs: first the CK-Link list, then the OpenOCD list.
using ProgrammerIds = std::pair<std::vector<std::string>, std::vector<std::string>>;
ProgrammerIds cklink_openocd_enumerate(const std::vector<SerialPortInfo>& ports,
                                       const std::string& system);
ProgrammerIds cklink_openocd_enumerate();

// USB serial ports: every port with a name whose hardware ID holds "VID:PID"; on macOS, when
// there is none, the `mac_devices` ("/dev/tty.*") with description and hwid "n/a".
std::vector<SerialPortInfo> get_serial_ports(const std::vector<SerialPortInfo>& ports,
                                             const std::string& system,
                                             const std::vector<std::string>& mac_devices = {});
std::vector<SerialPortInfo> get_serial_ports();

// Serial numbers of the attached J-Link probes; empty when no J-Link library can be loaded.
std::vector<std::uint32_t> jlink_enumerate();
