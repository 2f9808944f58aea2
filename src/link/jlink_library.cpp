// The J-Link access layer over the vendor's C interface, loaded with dlopen.
#include "link/jlink_library.h"

#include <cstring>

#include "core/korv_error.h"
#include "link/dynamic_library.h"

namespace {

// One probe list entry of the C interface; only the serial number at its start is read.
constexpr std::size_t kEmuInfoSize = 264;
// Both list calls in jlink_probe_serials must pass the same value, because the count from the
// first sizes the buffer of the second.
constexpr int kHostUsb = 1;

// Entry points of the library, with signatures written by hand. The symbols come from dlsym as
// untyped pointers, so neither compiler nor loader notices a wrong parameter or return type here.
struct Calls {
    int (*select_by_usb_sn)(std::uint32_t);
    const char* (*open_ex)(void*, void*);
    int (*tif_select)(int);
    void (*set_speed)(std::uint32_t);
    int (*exec_command)(const char*, char*, int);
    int (*connect)();
    int (*write_u32)(std::uint32_t, std::uint32_t, const std::uint32_t*);
    int (*write_u8)(std::uint32_t, std::uint32_t, const std::uint8_t*);
    int (*read_u32)(std::uint32_t, std::uint32_t, std::uint32_t*, std::uint8_t*);
    int (*read_u8)(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint8_t*);
    char (*is_halted)();
    char (*halt)();
    void (*set_reset_delay)(int);
    int (*reset)();
    void (*clr_reset)();
    void (*set_reset)();
    char (*write_reg)(int, std::uint32_t);
    void (*go)();
    void (*close)();
};

// Fills Calls by position, so the entries must stay in the order of its fields; decltype takes
// each pointer type from the field named beside it. One missing symbol throws KorvError out of the
// whole binding, so a Calls value is never half filled.
Calls bind_calls(const DynamicLibrary& lib) {
    return {lib.function<decltype(Calls::select_by_usb_sn)>("JLINKARM_EMU_SelectByUSBSN"),
            lib.function<decltype(Calls::open_ex)>("JLINKARM_OpenEx"),
            lib.function<decltype(Calls::tif_select)>("JLINKARM_TIF_Select"),
            lib.function<decltype(Calls::set_speed)>("JLINKARM_SetSpeed"),
            lib.function<decltype(Calls::exec_command)>("JLINKARM_ExecCommand"),
            lib.function<decltype(Calls::connect)>("JLINKARM_Connect"),
            lib.function<decltype(Calls::write_u32)>("JLINKARM_WriteMemU32"),
            lib.function<decltype(Calls::write_u8)>("JLINKARM_WriteMemU8"),
            lib.function<decltype(Calls::read_u32)>("JLINKARM_ReadMemU32"),
            lib.function<decltype(Calls::read_u8)>("JLINKARM_ReadMemU8"),
            lib.function<decltype(Calls::is_halted)>("JLINKARM_IsHalted"),
            lib.function<decltype(Calls::halt)>("JLINKARM_Halt"),
            lib.function<decltype(Calls::set_reset_delay)>("JLINKARM_SetResetDelay"),
            lib.function<decltype(Calls::reset)>("JLINKARM_Reset"),
            lib.function<decltype(Calls::clr_reset)>("JLINKARM_ClrRESET"),
            lib.function<decltype(Calls::set_reset)>("JLINKARM_SetRESET"),
            lib.function<decltype(Calls::write_reg)>("JLINKARM_WriteReg"),
            lib.function<decltype(Calls::go)>("JLINKARM_Go"),
            lib.function<decltype(Calls::close)>("JLINKARM_Close")};
}

// Turns a library status into an exception. The caller supplies the success test, because the
// calls differ: some succeed with exactly 0, others with any value that is not negative.
void check(bool ok, const std::string& what) {
    if (!ok) {
        throw KorvError("Error: J-Link " + what + " failed");
    }
}

// Owns the loaded library together with the pointers into it. Destruction unloads the library but
// does not call close(), so the user closes an opened probe first, as KorvJLinkPort does.
class JLinkLibrary : public JLinkAccess {
  public:
    // Binds from the member _lib, not from the parameter, which has been moved from by then. This
    // relies on _lib being declared before _c.
    explicit JLinkLibrary(DynamicLibrary lib) : _lib(std::move(lib)), _c(bind_calls(_lib)) {}
    ~JLinkLibrary() override = default;

    void open(std::optional<std::uint32_t> serial) override {
        // Selection comes before the open, since the open call itself takes no serial number.
        // Without one the selection is skipped and the library picks its default probe.
        if (serial && _c.select_by_usb_sn(*serial) < 0) {
            throw KorvError("Error: no J-Link with serial number " + std::to_string(*serial));
        }
        // This call reports success as a null pointer and failure as a message text.
        if (const char* error = _c.open_ex(nullptr, nullptr)) {
            throw KorvError(std::string("Error: J-Link open failed: ") + error);
        }
    }
    void select_interface(int tif) override { check(_c.tif_select(tif) == 0, "interface select"); }
    void connect(const std::string& device, std::uint32_t speed_khz) override {
        _c.set_speed(speed_khz);
        char error[256] = {};
        // The outcome is read from the text buffer, not from the return value: the buffer starts
        // zeroed, and any text in it afterwards counts as a refusal. The device must be accepted
        // before connect is called.
        _c.exec_command(("device = " + device).c_str(), error, sizeof error);
        check(error[0] == '\0', std::string("device selection (") + error + ")");
        check(_c.connect() >= 0, "connect");
    }
    void write_u32(std::uint32_t addr, const std::vector<std::uint32_t>& words) override {
        auto n = static_cast<std::uint32_t>(words.size());
        check(_c.write_u32(addr, n, words.data()) >= 0, "memory write");
    }
    void write_u8(std::uint32_t addr, const Bytes& bytes) override {
        auto n = static_cast<std::uint32_t>(bytes.size());
        check(_c.write_u8(addr, n, bytes.data()) >= 0, "memory write");
    }
    // A negative result throws, while a short read is no error: the vector is cut to the number of
    // words obtained. With count 4 and a result of 3, three words come back, so callers must look
    // at the size.
    std::vector<std::uint32_t> read_u32(std::uint32_t addr, std::size_t count) override {
        std::vector<std::uint32_t> words(count);
        Bytes status(count);
        int got = _c.read_u32(addr, static_cast<std::uint32_t>(count), words.data(), status.data());
        check(got >= 0, "memory read");
        words.resize(std::min(count, static_cast<std::size_t>(got)));
        return words;
    }
    Bytes read_u8(std::uint32_t addr, std::size_t count) override {
        Bytes bytes(count), status(count);
        // The status bytes are only a buffer the call requires; the result alone decides how many
        // bytes are returned.
        int got = _c.read_u8(addr, static_cast<std::uint32_t>(count), bytes.data(), status.data());
        check(got >= 0, "memory read");
        bytes.resize(std::min(count, static_cast<std::size_t>(got)));
        return bytes;
    }
    // A negative status counts as not halted rather than throwing, so a caller cannot tell a
    // running core from a failed query.
    bool is_halted() override { return _c.is_halted() > 0; }
    bool halt() override { return _c.halt() == 0; }
    void reset(int delay_ms) override {
        _c.set_reset_delay(delay_ms);
        check(_c.reset() >= 0, "reset");
        // The explicit go keeps the interface's promise that the core runs after a reset.
        _c.go();
    }
    void set_reset_pin(bool high) override { high ? _c.set_reset() : _c.clr_reset(); }
    void write_register(int reg, std::uint32_t value) override {
        check(_c.write_reg(reg, value) == 0, "register write");
    }
    void go() override { _c.go(); }
    void close() override { _c.close(); }

  private:
    DynamicLibrary _lib;
    Calls _c;
};

// The library from utils/jlink, else from the system search path; not loaded when neither has
// it.
DynamicLibrary load_library(const std::filesystem::path& utils_dir, std::string& reasons) {
    const std::filesystem::path local = utils_dir / "jlink" / jlink_library_name();
    std::error_code ec;
    // The error_code overload makes an unreadable folder count as absent instead of throwing, so
    // the system search still gets its turn.
    if (std::filesystem::exists(local, ec)) {
        DynamicLibrary lib(local.string(), RTLD_LOCAL);
        if (lib.loaded()) {
            return lib;
        }
        // Kept for the final message: a local copy that exists but does not load would otherwise
        // look as if it had not been found.
        reasons += " (" + lib.error() + ")";
    }
    return DynamicLibrary(jlink_library_name(), RTLD_LOCAL);
}

}  // namespace

const char* jlink_library_name() {
    return "libjlinkarm.so";
}

// Fails in two ways, both as KorvError: here when neither place yields a library, and in the
// JLinkLibrary constructor when a symbol is missing. The collected reasons appear only when the
// system search fails too.
std::unique_ptr<JLinkAccess> open_jlink_library(const std::filesystem::path& utils_dir) {
    std::string reasons;
    DynamicLibrary lib = load_library(utils_dir, reasons);
    if (!lib.loaded()) {
        throw KorvError(std::string("Error: J-Link library ") + jlink_library_name() +
                        " not found in " + (utils_dir / "jlink").string() + reasons +
                        " nor on the system library search path");
    }
    return std::make_unique<JLinkLibrary>(std::move(lib));
}

// Loads the library for this one query and unloads it on return. It binds just the list call, so a
// library lacking other calls can still list its probes.
std::vector<std::uint32_t> jlink_probe_serials(const std::filesystem::path& utils_dir) {
    std::string reasons;
    DynamicLibrary lib = load_library(utils_dir, reasons);
    std::vector<std::uint32_t> serials;
    if (!lib.loaded()) {
        return serials;
    }
    using GetList = int (*)(int, void*, int);
    GetList get_list = nullptr;
    try {
        get_list = lib.function<GetList>("JLINKARM_EMU_GetList");
    } catch (const KorvError&) {
        return serials;  // not a J-Link library after all: no probes to list
    }
    // Called without a buffer first to learn the number of probes; zero or a negative result
    // leaves the list empty.
    const int count = get_list(kHostUsb, nullptr, 0);
    if (count > 0) {
        Bytes infos(kEmuInfoSize * static_cast<std::size_t>(count));
        const int got = get_list(kHostUsb, infos.data(), count);
        // Probes may come or go between the two calls, so the loop is bounded by both results: it
        // never reads past the buffer nor reports entries that were not filled. A negative second
        // result gives no turns.
        for (int i = 0; i < std::min(got, count); ++i) {
            std::uint32_t serial = 0;
            // Copied with memcpy because the byte buffer holds no integer objects to point at.
            // Entries lie 264 bytes apart, so the one with index 2 starts at byte 528.
            std::memcpy(&serial, infos.data() + kEmuInfoSize * static_cast<std::size_t>(i), 4);
            serials.push_back(serial);
        }
    }
    return serials;
}
