// Probe lists from port discovery.
#include "app/gui/probe_lists.h"

#include "link/interface_kind.h"
#include "link/port_discovery.h"

namespace desk {

// Fills the four probe lists from the enumeration functions of the link layer and picks the one
// that belongs to an interface name. The lookup returns a reference into the ProbeLists object, so
// it is valid only as long as that object lives.
const std::vector<std::string>& ProbeLists::for_interface(const std::string& interface) const {
    // A name that is not recognised counts as OpenOcd and gets that list.
    switch (interface_kind_of(interface).value_or(InterfaceKind::OpenOcd)) {
        case InterfaceKind::Uart:
            return serial;
        case InterfaceKind::JLink:
            return jlink;
        case InterfaceKind::CKLink:
            return cklink;
        case InterfaceKind::OpenOcd:
            break;
    }
    return openocd;
}

std::vector<std::string> discover_serial_ports() {
    return serial_enumerate();
}

ProbeLists discover_probe_lists() {
    ProbeLists lists;
    for (const auto& port : serial_enumerate()) {
        // Appended, not assigned, to keep the leading empty entry: two ports give three entries.
        lists.serial.push_back(port);
    }
    for (auto serial_number : jlink_enumerate()) {
        lists.jlink.push_back(std::to_string(serial_number));
    }
    auto [cklink, openocd] = cklink_openocd_enumerate();
    lists.cklink.insert(lists.cklink.end(), cklink.begin(), cklink.end());
    lists.openocd.insert(lists.openocd.end(), openocd.begin(), openocd.end());
    return lists;
}

}  // namespace desk
