// libjlinkarm stand-in: the part of the J-Link C interface that Loom's J-Link access layer
// calls, carried out on korvsim's debug port (KORVSIM_DEBUG_SOCKET). One probe is "attached"
// while korvsim's socket answers; its serial number is KORVSIM_JLINK_SERIAL (or the default).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "debug_client.h"
#include "jlink_probe_info.h"

// Carries out J-Link calls as requests to the simulator's debug port, with the session state in
// one process-wide Probe. A session runs in order: an optional selection by serial number, open,
// interface and device choice, then connect, which opens the debug link that later calls share.
// Memory, register and run-control calls go through that link and send nothing while it is down.
// Close drops the link and clears the selection, the open flag and both choices, so the whole
// order has to be run again.
#define JLINK_API extern "C" __attribute__((visibility("default")))

using korvsim_client::Bytes;
using korvsim_client::DebugClient;

namespace {

constexpr int kTifJtag = 0;
constexpr int kRegSp = 13;
constexpr int kRegPc = 15;

struct Probe {
    bool selected_ok = true;  // no selection, or the attached probe's serial number
    bool open = false;
    // -1 matches no interface, so JLINKARM_Connect fails until one has been selected.
    int tif = -1;
    bool device_set = false;
    int reset_delay_ms = 0;
    DebugClient chip;
};

// Built on first use and kept for the life of the process, because these C calls pass no handle
// that could carry the state.
Probe& probe() {
    static Probe p;
    return p;
}

bool connected() {
    return probe().open && probe().chip.connected();
}

// A probe is attached when korvsim's debug socket can be reached.
bool probe_attached() {
    // A separate client that goes away on return, so the test leaves the link of an open session
    // alone.
    DebugClient check;
    return check.connect_from_env();
}

// `count` items of `width` bits into `data`, a zero status byte per item; -1 on failure.
int read_items(int width, std::uint32_t addr, std::uint32_t count, void* data,
               std::uint8_t* status) {
    // The port is asked in bytes: 3 items of 32 bits become a length of 12. Without a link the
    // result is empty, just as after a failed read.
    auto got = connected() ? probe().chip.read(width, addr, count * (width / 8)) : std::nullopt;
    if (!got) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(data, got->data(), got->size());
        if (status != nullptr) {
            std::memset(status, 0, count);
        }
    }
    return static_cast<int>(count);
}

bool simple(const char* request) {
    return connected() && probe().chip.request(request).has_value();
}

}  // namespace

JLINK_API int JLINKARM_EMU_SelectByUSBSN(std::uint32_t serial) {
    // A failed selection sticks: JLINKARM_OpenEx refuses until a later selection succeeds or
    // JLINKARM_Close clears it.
    probe().selected_ok = probe_attached() && serial == korvsim_client::standin_jlink_serial();
    return probe().selected_ok ? 0 : -1;
}

// Success is a null pointer and failure an error text. The socket is tested again, since it may
// have gone after the selection, but the lasting link is made only in JLINKARM_Connect.
JLINK_API const char* JLINKARM_OpenEx(void*, void*) {
    if (!probe().selected_ok || !probe_attached()) {
        return "No emulator found";
    }
    probe().open = true;
    return nullptr;
}

JLINK_API const char* JLINKARM_Open(void) {
    return JLINKARM_OpenEx(nullptr, nullptr);
}

JLINK_API int JLINKARM_TIF_Select(int tif) {
    // Stored even when refused, so a connect after selecting interface 1 fails until JTAG is
    // selected.
    probe().tif = tif;
    return tif == kTifJtag ? 0 : 1;  // korvsim's chips offer JTAG only
}

JLINK_API void JLINKARM_SetSpeed(std::uint32_t) {}

JLINK_API int JLINKARM_ExecCommand(const char* command, char* error, int size) {
    const char* device = "device = RISC-V";
    // Compares the first 15 characters only, ignoring case, so text after "RISC-V" does not
    // matter.
    bool ok = command != nullptr && strncasecmp(command, device, std::strlen(device)) == 0;
    probe().device_set = probe().device_set || ok;
    // The return value is 0 either way, so this text is the only sign of a refused command;
    // snprintf cuts it to `size`, end mark included.
    if (!ok && error != nullptr && size > 0) {
        std::snprintf(error, static_cast<std::size_t>(size), "Unknown command");
    }
    return 0;
}

JLINK_API int JLINKARM_Connect(void) {
    if (!probe().open || probe().tif != kTifJtag || !probe().device_set) {
        return -1;
    }
    return probe().chip.connect_from_env() ? 0 : -1;
}

JLINK_API int JLINKARM_WriteMemU8(std::uint32_t addr, std::uint32_t count,
                                  const std::uint8_t* data) {
    if (!connected() || !probe().chip.write(8, addr, Bytes(data, data + count))) {
        return -1;
    }
    return static_cast<int>(count);
}

JLINK_API int JLINKARM_WriteMemU32(std::uint32_t addr, std::uint32_t count,
                                   const std::uint32_t* data) {
    Bytes bytes(count * 4);
    if (count > 0) {
        std::memcpy(bytes.data(), data, bytes.size());  // the host is little-endian, as the chip
    }
    if (!connected() || !probe().chip.write(32, addr, bytes)) {
        return -1;
    }
    return static_cast<int>(count);
}

JLINK_API int JLINKARM_ReadMemU8(std::uint32_t addr, std::uint32_t count, std::uint8_t* data,
                                 std::uint8_t* status) {
    return read_items(8, addr, count, data, status);
}

JLINK_API int JLINKARM_ReadMemU32(std::uint32_t addr, std::uint32_t count, std::uint32_t* data,
                                  std::uint8_t* status) {
    return read_items(32, addr, count, data, status);
}

JLINK_API char JLINKARM_IsHalted(void) {
    auto answer = connected() ? probe().chip.request("HALTED") : std::nullopt;
    // No link or no answer gives -1, to keep it apart from 0, a core that is not halted.
    if (!answer) {
        return -1;
    }
    return *answer == "1" ? 1 : 0;
}

JLINK_API char JLINKARM_Halt(void) {
    return simple("HALT") ? 0 : 1;
}

JLINK_API void JLINKARM_SetResetDelay(int ms) {
    probe().reset_delay_ms = ms;
}

// Resets the core and leaves it halted, as the probe's default reset does.
JLINK_API int JLINKARM_Reset(void) {
    return simple("RESET 1") ? 0 : -1;
}

JLINK_API void JLINKARM_ClrRESET(void) {
    simple("RESETPIN 0");
}

JLINK_API void JLINKARM_SetRESET(void) {
    simple("RESETPIN 1");
}

JLINK_API char JLINKARM_WriteReg(int reg, std::uint32_t value) {
    if (reg != kRegPc && reg != kRegSp) {
        return 1;
    }
    char request[40];
    // The value goes out in hexadecimal without a prefix: 0x80000000 for register 15 gives "WREG
    // pc 80000000".
    std::snprintf(request, sizeof request, "WREG %s %x", reg == kRegPc ? "pc" : "sp", value);
    return simple(request) ? 0 : 1;
}

JLINK_API void JLINKARM_Go(void) {
    simple("RESUME");
}

JLINK_API void JLINKARM_Close(void) {
    probe().chip.disconnect();
    probe().open = false;
    probe().tif = -1;
    probe().device_set = false;
    probe().selected_ok = true;
}

JLINK_API int JLINKARM_EMU_GetList(int host_ifs, void* infos, int max) {
    constexpr int kHostUsb = 1;
    // `host_ifs` is a bit mask: 1 and 3 include USB, while 2 alone gives an empty list.
    if ((host_ifs & kHostUsb) == 0 || !probe_attached()) {
        return 0;
    }
    // The count comes back even when there is no room for an entry, so a caller can ask for the
    // number first.
    if (infos != nullptr && max > 0) {
        korvsim_client::JLinkEmuConnectInfo info{};
        info.serial_number = korvsim_client::standin_jlink_serial();
        info.connection = 1;
        std::snprintf(info.product, sizeof info.product, "korvsim probe");
        std::memcpy(infos, &info, sizeof info);
    }
    return 1;
}
