// libUtils stand-in of the CK-Link driver: the default configuration and the message channel.
#include <cstdio>
#include <cstring>

#include "cklink_driver_cfg.h"

#define CKLINK_API extern "C" __attribute__((visibility("default")))

using cklink_standin::DebuggerDerverCfg;

namespace {

cklink_standin::TextCallback g_msgout = nullptr;
cklink_standin::TextCallback g_errout = nullptr;

int print_out(const char* text) {
    return std::printf("%s", text);
}

int print_err(const char* text) {
    return std::fprintf(stderr, "%s", text);
}

}  // namespace

// Defaults that are not what a host sets, so that a field the host forgot (or wrote at the
// wrong offset) shows as a refused open.
CKLINK_API void init_default_config(DebuggerDerverCfg* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->link.vid = 0xFFFF;
    cfg->link.pid = 0xFFFF;
    cfg->link.cdi = 1;
    cfg->link.ice_clk = 12000;
    cfg->misc.msgout = print_out;
    cfg->misc.errout = print_err;
    cfg->arch.debug_arch = 1;
    cfg->arch.no_cache_flush = 0;
    cfg->socket.port = 1025;
}

CKLINK_API int dbg_debug_channel_init(cklink_standin::TextCallback msgout,
                                      cklink_standin::TextCallback errout, int) {
    g_msgout = msgout;
    g_errout = errout;
    return msgout != nullptr && errout != nullptr ? 0 : -1;
}

// For libTarget: the channel the host set up, or null before that.
CKLINK_API cklink_standin::TextCallback cklink_error_channel() {
    return g_errout;
}
