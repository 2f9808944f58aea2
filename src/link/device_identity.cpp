// Device identities of the interfaces.
#include "link/device_identity.h"

#include <cstdlib>
#include <filesystem>

#include "link/jlink_serial.h"

std::optional<DeviceIdentity> device_identity(const std::string& interface,
                                              const std::string& device,
                                              const std::string& probe_sn) {
    if (interface == "jlink") {
        // Without a serial number the library opens its default probe: one probe all the same.
        const auto serial = jlink_serial_from_port(device);
        const std::string sn = serial ? std::to_string(*serial) : "default";
        return DeviceIdentity{"jlink-" + sn, "J-Link " + sn};
    }
    if (interface == "cklink") {
        return DeviceIdentity{"cklink-" + device + "-" + probe_sn, "CK-Link " + probe_sn};
    }
    if (interface == "openocd") {
        std::string adapter = device + "-" + probe_sn;
        // korvsim's adapter is told its chip by the JTAG port in the environment (if_korvsim.cfg).
        if (const char* jtag = std::getenv("KORVSIM_JTAG_PORT"); device == "korvsim" && jtag) {
            adapter += std::string("-") + jtag;
        }
        return DeviceIdentity{"openocd-" + adapter, "OpenOCD adapter " + device + " " + probe_sn};
    }
    if (device.empty()) {
        return std::nullopt;
    }
    // Two names of one port (a link such as korvsim's, /dev/serial/by-id/...) are one device.
    std::error_code ec;
    const auto real = std::filesystem::weakly_canonical(device, ec);
    return DeviceIdentity{"serial-" + (ec ? device : real.string()), device};
}
