// Port discovery: the classification rules of each system, and the Linux port list from
// libserialport.
#include "link/port_discovery.h"

#include <dirent.h>
#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "core/korv_paths.h"
#include "link/jlink_library.h"

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> split_blanks(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// The serial number of a "USB VID:PID=... SER=..." text: its third field without "SER=".
std::string usb_serial(const std::string& hwid) {
    auto fields = split_blanks(hwid);
    return fields.size() > 2 && fields[2].size() > 4 ? fields[2].substr(4) : std::string();
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// COM3 before COM12 when every name is "COM" and digits; plain text order otherwise.
std::vector<std::string> sorted_com(std::vector<std::string> names) {
    static const std::regex com("^COM([0-9]+)");
    const bool all_com = std::all_of(
        names.begin(), names.end(), [](const std::string& n) { return std::regex_search(n, com); });
    if (!all_com) {
        return sorted(std::move(names));
    }
    auto number = [](const std::string& n) { return std::stoull(n.substr(3)); };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return number(a) < number(b);
    });
    return names;
}

std::vector<std::string> joined(const std::vector<std::string>& prog,
                                const std::vector<std::string>& sdio,
                                const std::vector<std::string>& plain) {
    std::vector<std::string> all = prog;
    all.insert(all.end(), sdio.begin(), sdio.end());
    all.insert(all.end(), plain.begin(), plain.end());
    return all;
}

// Ports of vendor 1D6B come in pairs sharing one serial number; one port of a pair is the
// SDIO side. Returns the SDIO entry once the second port of a pair arrives.
class SdioPairs {
  public:
    explicit SdioPairs(bool windows) : _windows(windows) {}

    // A port of the vendor without a serial number cannot be paired and is not listed.
    std::optional<std::string> add(const SerialPortInfo& port) {
        const std::string serial = usb_serial(port.hwid);
        if (serial.empty()) {
            return std::nullopt;
        }
        auto [it, first] = _seen.emplace(serial, port.name);
        if (first) {
            return std::nullopt;
        }
        const std::string& earlier = it->second;
        if (_windows) {
            return (contains(upper(port.hwid), "LOCATION") ? earlier : port.name) + " (SDIO)";
        }
        return std::min(earlier, port.name) + " (SDIO)";
    }

  private:
    bool _windows;
    std::map<std::string, std::string> _seen;
};

std::vector<std::string> enumerate_windows(const std::vector<SerialPortInfo>& ports) {
    std::vector<std::string> prog, sdio, plain;
    SdioPairs pairs(true);
    for (const auto& port : ports) {
        const bool stm = contains(port.description, "STM");
        if ((contains(port.description, "Virtual") || port.name.empty()) && !stm) {
            continue;
        }
        const std::string hw = upper(port.hwid);
        if (contains(hw, "PID=1D6B")) {
            if (auto entry = pairs.add(port)) {
                sdio.push_back(*entry);
            }
        } else if (contains(hw, "SPINDLEWERK_PROG") || contains(hw, "PID=7A3D:B210")) {
            prog.push_back(port.name + " (PROG)");
        } else {
            plain.push_back(port.name);
        }
    }
    return joined(sorted(prog), sorted(sdio), sorted_com(plain));
}

std::vector<std::string> enumerate_linux(const std::vector<SerialPortInfo>& ports) {
    std::vector<std::string> prog, sdio, plain;
    SdioPairs pairs(false);
    for (const auto& port : ports) {
        if (port.name.empty()) {
            continue;
        }
        const std::string hw = upper(port.hwid);
        if (contains(hw, "PID=1D6B")) {
            if (auto entry = pairs.add(port)) {
                sdio.push_back(*entry);
            }
        } else if (contains(hw, "SPINDLEWERK PROG")) {
            prog.push_back(port.name + " (PROG)");
        } else {
            plain.push_back(port.name);
        }
    }
    return joined(sorted(prog), sorted(sdio), sorted(plain));
}

std::vector<std::string> with_prefix(const std::vector<std::string>& names,
                                     const std::string& prefix) {
    std::vector<std::string> out;
    std::copy_if(names.begin(), names.end(), std::back_inserter(out),
                 [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    return out;
}

// The "/dev/tty.*" devices in the order the directory lists them (macOS only).
std::vector<std::string> mac_tty_devices() {
    std::vector<std::string> names;
    if (host_system_name() != "Darwin") {
        return names;
    }
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind("tty.", 0) == 0) {
                names.push_back("/dev/" + name);
            }
        }
        closedir(dir);
    }
    return names;
}

std::string usb_hwid(sp_port* port) {
    int vid = 0, pid = 0, bus = 0, address = 0;
    if (sp_get_port_usb_vid_pid(port, &vid, &pid) != SP_OK) {
        return "n/a";
    }
    const char* serial = sp_get_port_usb_serial(port);
    std::string hwid =
        fmt::format("USB VID:PID={:04X}:{:04X} SER={}", vid, pid, serial ? serial : "");
    if (sp_get_port_usb_bus_address(port, &bus, &address) == SP_OK) {
        hwid += fmt::format(" LOCATION={}-{}", bus, address);
    }
    return hwid;
}

}  // namespace

std::vector<SerialPortInfo> read_declared_ports(const std::string& path) {
    std::vector<SerialPortInfo> ports;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            fields.push_back(cell);
        }
        fields.resize(3);
        for (auto& field : fields) {
            field = field.empty() ? "n/a" : field;
        }
        ports.push_back({fields[0], fields[1], fields[2]});
    }
    return ports;
}

std::vector<SerialPortInfo> list_system_serial_ports() {
    std::vector<SerialPortInfo> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) == SP_OK) {
        for (sp_port** p = list; *p != nullptr; ++p) {
            const char* name = sp_get_port_name(*p);
            const char* description = sp_get_port_description(*p);
            const bool usb = sp_get_port_transport(*p) == SP_TRANSPORT_USB;
            ports.push_back(
                {name ? name : "", description ? description : "n/a", usb ? usb_hwid(*p) : "n/a"});
        }
        sp_free_port_list(list);
    }
    if (const char* declared = std::getenv("LOOM_EXTRA_SERIAL_PORTS"); declared && *declared) {
        for (auto& port : read_declared_ports(declared)) {
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

std::vector<std::string> serial_enumerate(const std::vector<SerialPortInfo>& ports,
                                          const std::string& system,
                                          const std::vector<std::string>& mac_devices) {
    if (system == "Windows") {
        return enumerate_windows(ports);
    }
    if (system == "Linux") {
        return enumerate_linux(ports);
    }
    if (system == "Darwin") {
        return with_prefix(mac_devices, "/dev/tty.usb");
    }
    return {};
}

std::vector<std::string> serial_enumerate() {
    return serial_enumerate(list_system_serial_ports(), host_system_name(), mac_tty_devices());
}

ProgrammerIds cklink_openocd_enumerate(const std::vector<SerialPortInfo>& ports,
                                       const std::string& system) {
    static const std::regex win_cklink("SPINDLEWERK_PROG_([A-Z0-9]{6}) LOCATION");
    static const std::regex win_openocd("SPINDLEWERK_PROG_([A-Z0-9]{6})$");
    static const std::regex linux_cklink("Spindlewerk Prog ([A-Za-z0-9]{6}) LOCATION",
                                         std::regex::icase);
    ProgrammerIds ids;
    std::smatch m;
    for (const auto& port : ports) {
        if (port.name.empty()) {
            continue;
        }
        const std::string hw = upper(port.hwid);
        if (system == "Windows" && contains(hw, "SPINDLEWERK_PROG")) {
            if (std::regex_search(hw, m, win_cklink)) {
                ids.first.push_back(m[1]);
            } else if (std::regex_search(hw, m, win_openocd)) {
                ids.second.push_back(m[1]);
            }
        } else if (system == "Linux" && contains(port.hwid, "Spindlewerk Prog") &&
                   std::regex_search(port.hwid, m, linux_cklink)) {
            ids.first.push_back(m[1]);
        }
    }
    return ids;
}

ProgrammerIds cklink_openocd_enumerate() {
    return cklink_openocd_enumerate(list_system_serial_ports(), host_system_name());
}

std::vector<SerialPortInfo> get_serial_ports(const std::vector<SerialPortInfo>& ports,
                                             const std::string& system,
                                             const std::vector<std::string>& mac_devices) {
    std::vector<SerialPortInfo> usb;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(usb),
                 [](const auto& p) { return !p.name.empty() && contains(p.hwid, "VID:PID"); });
    if (usb.empty() && system == "Darwin") {
        for (const auto& device : with_prefix(mac_devices, "/dev/tty.")) {
            usb.push_back({device, "n/a", "n/a"});
        }
    }
    return usb;
}

std::vector<SerialPortInfo> get_serial_ports() {
    return get_serial_ports(list_system_serial_ports(), host_system_name(), mac_tty_devices());
}

std::vector<std::uint32_t> jlink_enumerate() {
    return jlink_probe_serials(korv_utils::app_path() / "utils");
}
