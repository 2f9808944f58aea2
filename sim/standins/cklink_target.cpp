// libTarget stand-in of the CK-Link driver: the target_* calls on korvsim's debug port. It
// relies on libUtils and links/CK-Link/libCklink having been loaded with global symbols first,
// as the real driver does.
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "cklink_driver_cfg.h"
#include "debug_client.h"

// Opens a session on the simulated chip only when the host's configuration and probe pass the
// checks, then turns each driver call into requests on that session's debug connection. The host
// must set up the message channel before opening, since refusals are reported through it. The
// handle it gets back owns the connection until it is closed, and calls report success as 0 and
// failure as -1 where they return a status.
#define CKLINK_API extern "C" __attribute__((visibility("default")))

using cklink_standin::DebuggerDerverCfg;
using korvsim_client::Bytes;

extern "C" cklink_standin::TextCallback cklink_error_channel();
extern "C" int cklink_probe_attached(std::uint16_t vid, std::uint16_t pid, const char* serial);

struct Target {
    korvsim_client::DebugClient chip;
};

namespace {

constexpr int kRegSp = 2;
constexpr int kRegPc = 32;

// Looks the channel up on each call and drops the text when none is set. The newline is added here
// because the callback gets the text as it is.
void report(const std::string& text) {
    if (auto out = cklink_error_channel()) {
        out((text + "\n").c_str());
    }
}

bool is_dir(const char* path) {
    struct stat st {};
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A null handle counts as a failed request. An answer without text still counts as success,
// because only the presence of a value is tested.
bool request(Target* target, const std::string& line) {
    return target != nullptr && target->chip.request(line).has_value();
}

}  // namespace

CKLINK_API int target_init(DebuggerDerverCfg* cfg) {
    return is_dir(cfg->root_path) ? 0 : -1;
}

CKLINK_API Target* target_open(DebuggerDerverCfg* cfg) {
    // Without a channel report() would stay silent, so this one message goes straight to stderr.
    if (cklink_error_channel() == nullptr) {
        std::fprintf(stderr, "debug channel not initialised\n");
        return nullptr;
    }
    // init_default_config leaves debug_arch at 1, cdi at 1 and no_cache_flush at 0, so any one of
    // them left untouched ends here.
    if (!is_dir(cfg->root_path) || cfg->arch.debug_arch != 2 || cfg->link.cdi != 0 ||
        cfg->arch.no_cache_flush != 1) {
        report("configuration refused (root path, debug arch, cdi or cache flush)");
        return nullptr;
    }
    if (!cklink_probe_attached(cfg->link.vid, cfg->link.pid, cfg->link.serial)) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", cfg->link.vid, cfg->link.pid);
        report(std::string("no CK-Link ") + ids + " with serial '" +
               (cfg->link.serial ? cfg->link.serial : "") + "'");
        return nullptr;
    }
    auto* target = new Target;
    if (!target->chip.connect_from_env()) {
        // error() refers to a string inside the target, so it must be reported before the delete.
        report(target->chip.error());
        delete target;
        return nullptr;
    }
    return target;
}

CKLINK_API int target_is_connected(Target* target) {
    return target != nullptr && target->chip.connected() ? 1 : 0;
}

// Deleting the target also closes its socket, and a null handle is accepted.
CKLINK_API int target_close(Target* target) {
    delete target;
    return 0;
}

CKLINK_API int target_halt(Target* target) {
    return request(target, "HALT") ? 0 : -1;
}

CKLINK_API int target_resume(Target* target) {
    return request(target, "RESUME") ? 0 : -1;
}

// 0 software and 1 hard reset restart the core; 2 pulses the reset pin.
CKLINK_API int target_reset(Target* target, std::uint32_t type) {
    // The second request is sent only if the first succeeded. Types above 2 send nothing and
    // return -1.
    if (type == 2) {
        return request(target, "RESETPIN 0") && request(target, "RESETPIN 1") ? 0 : -1;
    }
    return type <= 1 && request(target, "RESET 0") ? 0 : -1;
}

CKLINK_API int target_write_memory(Target* target, std::uint64_t addr, const std::uint8_t* data,
                                   std::uint32_t length) {
    // A start address above 32 bits is refused before the cast could cut it down to a different,
    // valid-looking one.
    return target != nullptr && addr <= 0xFFFFFFFFu &&
                   target->chip.write_block(static_cast<std::uint32_t>(addr),
                                            Bytes(data, data + length))
               ? 0
               : -1;
}

CKLINK_API int target_read_memory(Target* target, std::uint64_t addr, std::uint8_t* buffer,
                                  std::uint32_t length) {
    if (target == nullptr || addr > 0xFFFFFFFFu) {
        return -1;
    }
    auto got = target->chip.read_block(static_cast<std::uint32_t>(addr), length);
    if (!got) {
        return -1;
    }
    // An empty vector may have a null data(), which memcpy must not be given.
    if (!got->empty()) {
        std::memcpy(buffer, got->data(), got->size());
    }
    return 0;
}

CKLINK_API int target_write_cpu_reg(Target* target, const cklink_standin::Register* reg) {
    if (reg->num != kRegPc && reg->num != kRegSp) {
        return -1;
    }
    // Only val32 of the value union is sent; 0x20000000 for the pc becomes "WREG pc 20000000".
    char line[40];
    std::snprintf(line, sizeof line, "WREG %s %x", reg->num == kRegPc ? "pc" : "sp",
                  reg->value.val32);
    return request(target, line) ? 0 : -1;
}
