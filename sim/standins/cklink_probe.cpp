// links/CK-Link/libCklink stand-in: the USB side of the driver, which says whether the probe a
// configuration asks for is attached. The one attached probe is KORVSIM_CKLINK_PROBE
// ("vid:pid:serial", vid and pid in hexadecimal), present while korvsim's debug socket answers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_client.h"

#define CKLINK_API extern "C" __attribute__((visibility("default")))

CKLINK_API int cklink_probe_attached(std::uint16_t vid, std::uint16_t pid, const char* serial) {
    const char* probe = std::getenv("KORVSIM_CKLINK_PROBE");
    if (probe == nullptr || serial == nullptr) {
        return 0;
    }
    std::string text = probe;
    auto first = text.find(':');
    auto second = text.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return 0;
    }
    auto want_vid = std::strtoul(text.substr(0, first).c_str(), nullptr, 16);
    auto want_pid = std::strtoul(text.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
    korvsim_client::DebugClient chip;
    return want_vid == vid && want_pid == pid && text.substr(second + 1) == serial &&
           chip.connect_from_env();
}
