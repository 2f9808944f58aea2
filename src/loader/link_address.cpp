// Link rules from the loader configuration file.
#include "loader/link_address.h"

#include <fstream>
#include <iterator>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/korv_utils.h"
#include "loader/loader_util.h"

namespace fs = std::filesystem;

// An existing .ini wins and is not compared with the template, so later changes to the .conf do
// not reach it.
std::optional<fs::path> prepare_loader_cfg(const std::string& folder) {
    const fs::path dir = korv_utils::chip_path() / folder / "eflash_loader";
    const fs::path ini = dir / "eflash_loader_cfg.ini";
    const fs::path conf = dir / "eflash_loader_cfg.conf";
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as absent and does not
    // throw.
    if (!fs::exists(ini, ec) && fs::exists(conf, ec)) {
        // Whole or not at all: a run started at the same time may read it at once.
        std::ifstream in(conf, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        try {
            korv_utils::write_file_atomic(ini, text);
        } catch (const KorvError&) {
            // Reported by the caller as a missing configuration file.
        }
    }
    // Asking again covers both a failed write and a file that another run has put there meanwhile.
    return fs::exists(ini, ec) ? std::optional<fs::path>(ini) : std::nullopt;
}

// An unset interface matches neither probe kind and is treated like the serial port. For CK-Link,
// a type word "abc" and port "12" give the serial text "abc 12".
LinkAddress link_address(std::optional<InterfaceKind> interface, const KVConfigParser& cfg,
                         const std::string& port) {
    if (interface == InterfaceKind::OpenOcd) {
        return {cfg.get("LOAD_CFG", "openocd_config"), port};
    }
    if (interface == InterfaceKind::CKLink) {
        return {cfg.get("LOAD_CFG", "cklink_vidpid"),
                cfg.get("LOAD_CFG", "cklink_type") + " " + port};
    }
    return {port, ""};
}

std::uint32_t load_speed(std::optional<InterfaceKind> interface, std::uint32_t requested,
                         const KVConfigParser& cfg) {
    if (requested != 0) {
        return requested;
    }
    // Everything but the serial port, an unset interface included, takes speed_jlink. Text that
    // does not parse gives 0.
    const bool uart = interface == InterfaceKind::Uart;
    return static_cast<std::uint32_t>(
        loader::parse_int(cfg.get("LOAD_CFG", uart ? "speed_uart_load" : "speed_jlink"))
            .value_or(0));
}
