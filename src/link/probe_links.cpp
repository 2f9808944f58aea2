// Probe link creation by interface name.
#include "link/probe_links.h"

#include "core/korv_error.h"
#include "link/kr_cklink_port.h"
#include "link/kr_jlink_port.h"
#include "link/kr_openocd_port.h"

// Turns an interface name into a probe link in two steps: the settings are read from the loader
// configuration, then the factory builds the matching port with them. Only "openocd" uses a
// setting; the other links ignore what they are handed. Names must match exactly, in lower case.
ProbeLinkSettings probe_link_settings(const KVConfigParser& cfg, const std::string& interface) {
    ProbeLinkSettings settings;
    const char* const key = "openocd_console_port";
    if (interface == "openocd" && cfg.has_option("LOAD_CFG", key)) {
        const std::string text = cfg.get("LOAD_CFG", key);
        std::size_t used = 0;
        unsigned long port = 0;
        try {
            port = std::stoul(text, &used, 10);
        } catch (const std::exception&) {
            // Text without a leading number, or one too large for unsigned long, ends here and is
            // refused below.
            used = 0;
        }
        // stoul stops at the first non-digit: "4444x" gives port 4444 but used 4 against a size of
        // 5, so it is refused.
        if (used == 0 || used != text.size() || port > 65535) {
            throw KorvError("Error: " + std::string(key) + " '" + text +
                            "' is not a TCP port number (1 to 65535, or 0 for a free one)");
        }
        settings.openocd_console_port = static_cast<std::uint16_t>(port);
    }
    return settings;
}

std::unique_ptr<ChipLink> make_probe_link(const std::string& interface, Clock& clock,
                                          const ProbeLinkSettings& settings) {
    if (interface == "jlink") {
        return std::make_unique<KorvJLinkPort>(clock);
    }
    if (interface == "cklink") {
        return std::make_unique<KorvCKLinkPort>(clock);
    }
    if (interface == "openocd") {
        return std::make_unique<KorvOpenocdPort>(clock, settings.openocd_console_port);
    }
    return nullptr;
}
