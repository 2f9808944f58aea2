// Probe link creation by interface name.
#include "link/probe_links.h"

#include "link/kr_cklink_port.h"
#include "link/kr_jlink_port.h"

std::unique_ptr<ChipLink> make_probe_link(const std::string& interface, Clock& clock) {
    if (interface == "jlink") {
        return std::make_unique<KorvJLinkPort>(clock);
    }
    if (interface == "cklink") {
        return std::make_unique<KorvCKLinkPort>(clock);
    }
    return nullptr;
}
