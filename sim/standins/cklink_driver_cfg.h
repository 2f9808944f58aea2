// The configuration and register records of the CK-Link driver interface, laid out as the
// driver reads them (C layout, natural alignment, x86-64 / AArch64 Linux). The offsets below
// are worked out by hand from the field list and checked by the compiler, so that the stand-in
// reads exactly the bytes a host's binding must fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cklink_standin {

using TextCallback = int (*)(const char*);
using CharCallback = int (*)(char);

struct LinkCfg {
    std::uint16_t vid;
    std::uint16_t pid;
    char* root_path;
    int mtcr_delay;
    int cdi;
    int nrst_delay;
    int trst_delay;
    std::uint8_t trst_en;
    std::uint32_t ice_clk;
    char* serial;
    char* config_path;
};

struct MiscCfg {
    int verbose;
    int print_version;
    TextCallback msgout;
    TextCallback errout;
    std::uint8_t return_after_ice_connection;
};

struct ArchCfg {
    int debug_arch;
    std::uint32_t no_cpuid_check;
    int isa_version;
    int hacr_width;
    char* tdesc_xml_file;
    char* script;
    char* target_init_script;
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
    CharCallback on_target_stdout;
    CharCallback on_remote_stdout;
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
    char* cmd_script_path;
    int speeded_up;
    DcommCfg dcomm;
    DsamplingCfg dsampling;
};

// `target` (an opaque record of zero size) sits between `function` and `list_ice` and takes
// no bytes.
struct DebuggerDerverCfg {
    void* priv;
    char* root_path;
    std::uint32_t ide_flag;
    std::uint32_t do_link_upgrade;
    LinkCfg link;
    MiscCfg misc;
    ArchCfg arch;
    SocketCfg socket;
    FunctionalCfg function;
    int list_ice;
    std::uint32_t list_vendor;
    char* vendor_name;
    char* log_file_name;
};

static_assert(offsetof(DebuggerDerverCfg, link) == 24);
static_assert(offsetof(DebuggerDerverCfg, link) + offsetof(LinkCfg, cdi) == 44);
static_assert(offsetof(DebuggerDerverCfg, link) + offsetof(LinkCfg, serial) == 64);
static_assert(offsetof(DebuggerDerverCfg, misc) == 80);
static_assert(offsetof(DebuggerDerverCfg, arch) == 112);
static_assert(offsetof(DebuggerDerverCfg, arch) + offsetof(ArchCfg, no_cache_flush) == 153);
static_assert(offsetof(DebuggerDerverCfg, socket) == 176);
static_assert(offsetof(DebuggerDerverCfg, function) == 192);
static_assert(offsetof(DebuggerDerverCfg, list_ice) == 264);
static_assert(sizeof(DebuggerDerverCfg) == 288);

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
static_assert(offsetof(Register, value) == 48 && sizeof(Register) == 64);

}  // namespace cklink_standin
