// The records the CK-Link driver library takes, declared with the driver's field names and C
// layout (natural alignment, nested records embedded). The driver reads them by offset, so the
// static assertions pin the offsets a 64-bit Linux driver expects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace probebind {

extern "C" {
using MsgCallback = int (*)(const char*);
using CharOutCallback = int (*)(char);
}

struct LinkCfg {
    std::uint16_t vid;
    std::uint16_t pid;
    const char* root_path;
    int mtcr_delay;
    int cdi;
    int nrst_delay;
    int trst_delay;
    std::uint8_t trst_en;
    std::uint32_t ice_clk;
    const char* serial;
    const char* config_path;
};

struct MiscCfg {
    int verbose;
    int print_version;
    MsgCallback msgout;
    MsgCallback errout;
    std::uint8_t return_after_ice_connection;
};

struct ArchCfg {
    int debug_arch;
    std::uint32_t no_cpuid_check;
    int isa_version;
    int hacr_width;
    const char* tdesc_xml_file;
    const char* script;
    const char* target_init_script;
    std::uint8_t pre_reset;
    std::uint8_t no_cache_flush;
    std::uint32_t cache_flush_delay;
    int rst_sleep;
    std::uint32_t idle_delay;
    std::uint32_t ndmrst_delay;
    std::uint32_t hartrst_delay;
};

struct SocketCfg {
    std::uint8_t onlyserver;
    int port;
    std::uint8_t is_multicore_threads;
};

struct DcommCfg {
    int type;
    CharOutCallback on_target_stdout;
    CharOutCallback on_remote_stdout;
};

struct DsamplingCfg {
    int sampling;
    std::uint32_t sampling_freq;
    int sampling_port;
    std::uint32_t sampling_cpu;
    int type;
};

struct FunctionalCfg {
    std::uint8_t ddc_flag;
    std::uint8_t local_semi;
    std::uint8_t cmdline_en;
    const char* cmd_script_path;
    int speeded_up;
    DcommCfg dcomm;
    DsamplingCfg dsampling;
};

// The driver's `target` member after `function` is a record of zero size: in C it takes no
// bytes, so it is left out here (a C++ member could not be empty).
struct DebuggerDerverCfg {
    void* priv;
    const char* root_path;
    std::uint32_t ide_flag;
    std::uint32_t do_link_upgrade;
    LinkCfg link;
    MiscCfg misc;
    ArchCfg arch;
    SocketCfg socket;
    FunctionalCfg function;
    int list_ice;
    std::uint32_t list_vendor;
    const char* vendor_name;
    const char* log_file_name;
};

static_assert(offsetof(DebuggerDerverCfg, link) == 24 && sizeof(LinkCfg) == 56);
static_assert(offsetof(LinkCfg, serial) == 40 && offsetof(LinkCfg, cdi) == 20);
static_assert(offsetof(DebuggerDerverCfg, misc) == 80 && sizeof(MiscCfg) == 32);
static_assert(offsetof(DebuggerDerverCfg, arch) == 112 && offsetof(ArchCfg, no_cache_flush) == 41);
static_assert(offsetof(DebuggerDerverCfg, socket) == 176 && sizeof(SocketCfg) == 12);
static_assert(offsetof(DebuggerDerverCfg, function) == 192 && sizeof(FunctionalCfg) == 72);
static_assert(offsetof(DebuggerDerverCfg, list_ice) == 264 && sizeof(DebuggerDerverCfg) == 288);

union ValueOfReg {
    std::uint8_t val8;
    std::uint16_t val16;
    std::uint32_t val32;
    std::uint64_t val64;
    float valf;
    double vald;
    std::uint8_t raw[16];
};

struct Register {
    char name[32];
    int num;
    int type;
    int length;
    ValueOfReg value;
};
static_assert(offsetof(Register, num) == 32 && offsetof(Register, value) == 48);

}  // namespace probebind
