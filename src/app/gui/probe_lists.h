// The program-wide probe lists of LoomDesk (serial ports, J-Link serial numbers, CK-Link and
// OpenOCD devices), each starting with one empty entry, and the services the main window
// lends its pages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/gui/display_profile.h"
#include "app/gui/operation_slot.h"
#include "app/gui/user_prompts.h"

class CliInfUart;

namespace desk {

struct ProbeLists {
    std::vector<std::string> serial{""};
    std::vector<std::string> jlink{""};
    std::vector<std::string> cklink{""};
    std::vector<std::string> openocd{""};

    // "Uart": serial ports, "JLink": J-Link serial numbers, "CKLink": CK-Link devices, any
    // other interface: OpenOCD devices.
    const std::vector<std::string>& for_interface(const std::string& interface) const;
};

// Port discovery of the system.
ProbeLists discover_probe_lists();
// The serial ports alone: cheap enough to follow USB adapters as they come and go.
std::vector<std::string> discover_serial_ports();

// What the main window lends every page for the life of the program.
struct DeskServices {
    std::string system;  // "Linux", "Windows", "Darwin"
    DisplayProfile profile;
    std::function<ProbeLists()> discover = discover_probe_lists;
    std::function<std::vector<std::string>()> discover_serial = discover_serial_ports;
    ProbeLists probes;
    CliInfUart* console = nullptr;  // the one serial console, owned by the main window
    std::function<void()> clear_log;
    OperationSlot operations;  // the one operation running, shared by the pages
    UserPrompts prompts = dialog_prompts();

    void refresh_probes() { probes = discover(); }
    // Takes the serial ports of now; true when they differ from the list held.
    bool follow_serial_ports() {
        std::vector<std::string> now{""};
        for (auto& port : discover_serial()) {
            now.push_back(std::move(port));
        }
        if (now == probes.serial) {
            return false;
        }
        probes.serial = std::move(now);
        return true;
    }
};

}  // namespace desk
