// The CK-Link driver binding: library loading, the configuration record and the target calls.
#include "link/probebind/cklink.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/korv_paths.h"

namespace probebind {

namespace fs = std::filesystem;

// Binds the CK-Link driver at run time. The constructor loads the libraries in order, fills this
// table of function pointers from them and initialises the driver from one configuration record,
// all with the driver folder as working directory. After that, open() obtains the target handle
// that the memory, register and run-control methods pass to the driver; without it they throw,
// while connected() and close() return false. A driver status of zero counts as success, whereas
// target_is_connected answers nonzero for yes.
struct CKLink::Calls {
    void (*init_default_config)(DebuggerDerverCfg*);
    int (*dbg_debug_channel_init)(MsgCallback, MsgCallback, int);
    int (*target_init)(DebuggerDerverCfg*);
    Target* (*target_open)(DebuggerDerverCfg*);
    int (*target_is_connected)(Target*);
    int (*target_close)(Target*);
    int (*target_halt)(Target*);
    int (*target_reset)(Target*, std::uint32_t);
    int (*target_resume)(Target*);
    int (*target_write_memory)(Target*, std::uint64_t, const std::uint8_t*, std::uint32_t);
    int (*target_read_memory)(Target*, std::uint64_t, std::uint8_t*, std::uint32_t);
    int (*target_write_cpu_reg)(Target*, Register*);
};

namespace {

// Switches the working directory for the life of the object and back, also when the driver's
// initialisation throws.
class WorkingDirectory {
  public:
    // The current folder is saved before the switch. When chdir fails, the constructor throws, so
    // the destructor does not run and the working directory is still the old one.
    explicit WorkingDirectory(const fs::path& dir) : _previous(fs::current_path()) {
        if (chdir(dir.c_str()) != 0) {
            throw CKLinkException("Error: CK-Link driver folder " + dir.string() + " not found");
        }
    }
    ~WorkingDirectory() {
        if (chdir(_previous.c_str()) != 0) {
            // The previous folder went away meanwhile; nothing to go back to.
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    fs::path _previous;
};

// F is taken from the Calls field with decltype, so a table entry and its lookup share one
// signature. A failed lookup keeps its text but changes type, so that a missing call is reported
// as a CKLinkException like a missing library.
template <typename F>
F call_of(const DynamicLibrary& lib, const char* name) {
    try {
        return lib.function<F>(name);
    } catch (const KorvError& e) {
        throw CKLinkException(e.what());
    }
}

}  // namespace

std::vector<std::string> cklink_driver_files(const std::string& system, int pointer_bits) {
    if (system == "Windows") {
        if (pointer_bits != 32) {
            throw CKLinkException("Error: the CK-Link driver needs a 32-bit process");
        }
        return {"Target.dll", "Utils.dll"};
    }
    if (system == "Linux") {
        // load_libraries() finds "libUtils.so" by this exact text and takes the last entry as the
        // library of the target calls, so a renamed or appended entry changes where calls are
        // looked up.
        return {"libstdc++.so.6", "libusb-1.0.so", "libUtils.so", "links/CK-Link/libCklink.so",
                "libScripts.so",  "libXml.so",     "libTarget.so"};
    }
    return {};
}

CKLink::CKLink(CKLinkOptions options) : _options(std::move(options)) {
    // The default is stored back into the options, because initialise() later points the driver's
    // record at that very string.
    if (_options.dlldir.empty()) {
        _options.dlldir = (korv_utils::app_path() / "utils" / "cklink").string();
    }
    // Lives until the constructor ends, so it covers both steps below; initialise() needs the
    // table that load_libraries() fills.
    WorkingDirectory in_driver_folder(_options.dlldir);
    load_libraries();
    initialise();
}

// The body runs before the members are destroyed, so the call table is still there for closing a
// target left open. The status is dropped, as a destructor has no one to report it to.
CKLink::~CKLink() {
    if (_target != nullptr) {
        _calls->target_close(_target);
    }
}

void CKLink::load_libraries() {
    const auto files = cklink_driver_files("Linux", static_cast<int>(sizeof(void*) * 8));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path path = fs::path(_options.dlldir) / files[i];
        const bool last = i + 1 == files.size();
        // Global symbols let a later library resolve names from the earlier ones. With seven
        // files, only index 6, the target library, is loaded locally, since nothing after it needs
        // its symbols.
        DynamicLibrary lib(path.string(), last ? RTLD_LOCAL : RTLD_GLOBAL);
        if (!lib.loaded()) {
            throw CKLinkException("Error: cannot load the CK-Link driver library " + path.string() +
                                  ": " + lib.error());
        }
        _libraries.push_back(std::move(lib));
    }
    // Libraries were appended in list order, so a file's index is also its index in _libraries: 2
    // for libUtils.so. The references below are taken only after the loop, because a growing
    // vector may move its elements.
    const auto utils_at = std::find(files.begin(), files.end(), "libUtils.so") - files.begin();
    const DynamicLibrary& utils = _libraries[static_cast<std::size_t>(utils_at)];
    const DynamicLibrary& target = _libraries.back();
    _calls = std::make_unique<Calls>(
        Calls{call_of<decltype(Calls::init_default_config)>(utils, "init_default_config"),
              call_of<decltype(Calls::dbg_debug_channel_init)>(utils, "dbg_debug_channel_init"),
              call_of<decltype(Calls::target_init)>(target, "target_init"),
              call_of<decltype(Calls::target_open)>(target, "target_open"),
              call_of<decltype(Calls::target_is_connected)>(target, "target_is_connected"),
              call_of<decltype(Calls::target_close)>(target, "target_close"),
              call_of<decltype(Calls::target_halt)>(target, "target_halt"),
              call_of<decltype(Calls::target_reset)>(target, "target_reset"),
              call_of<decltype(Calls::target_resume)>(target, "target_resume"),
              call_of<decltype(Calls::target_write_memory)>(target, "target_write_memory"),
              call_of<decltype(Calls::target_read_memory)>(target, "target_read_memory"),
              call_of<decltype(Calls::target_write_cpu_reg)>(target, "target_write_cpu_reg")});
}

// The record lives in this object, and so do the texts it points to (the options).
void CKLink::initialise() {
    // Must come first: it fills the whole record with defaults, and the lines below then overwrite
    // only what the options name.
    _calls->init_default_config(&_cfg);
    _cfg.root_path = _options.dlldir.c_str();
    if (_options.vid) {
        _cfg.link.vid = *_options.vid;
    }
    if (_options.pid) {
        _cfg.link.pid = *_options.pid;
    }
    if (_options.sn) {
        _cfg.link.serial = _options.sn->c_str();
    }
    if (_options.arch) {
        _cfg.arch.debug_arch = *_options.arch;
    }
    if (_options.cdi) {
        _cfg.link.cdi = *_options.cdi;
    }
    _cfg.arch.no_cache_flush = 1;
    // The callbacks and verbosity come from the record, so this has to follow the defaults; it
    // precedes target_init so that the message channel is set up by then.
    _calls->dbg_debug_channel_init(_cfg.misc.msgout, _cfg.misc.errout, _cfg.misc.verbose);
    _calls->target_init(&_cfg);
}

// Used as an argument of the driver calls below, so with no open target the exception comes before
// the driver is entered.
Target* CKLink::target() const {
    if (_target == nullptr) {
        throw CKLinkException("Error: Target is not open");
    }
    return _target;
}

void CKLink::open() {
    // A failed open leaves the handle null, so connected() then returns false and the target calls
    // throw.
    _target = _calls->target_open(&_cfg);
    if (_target == nullptr) {
        throw CKLinkException("Error: Open target failed");
    }
}

bool CKLink::connected() {
    // The null test comes first and keeps a null handle from reaching the driver.
    return _target != nullptr && _calls->target_is_connected(_target) != 0;
}

bool CKLink::close() {
    if (_target == nullptr) {
        return false;
    }
    // When the driver reports a failure the handle is kept, so close() can be called again and the
    // destructor still tries once more.
    if (_calls->target_close(_target) != 0) {
        return false;
    }
    _target = nullptr;
    return true;
}

bool CKLink::halt() {
    return _calls->target_halt(target()) == 0;
}

bool CKLink::resume() {
    return _calls->target_resume(target()) == 0;
}

bool CKLink::reset(CKLinkReset type) {
    // The enumerator's number goes to the driver unchanged, so the values of CKLinkReset have to
    // be the driver's own reset codes.
    return _calls->target_reset(target(), static_cast<std::uint32_t>(type)) == 0;
}

bool CKLink::write_memory(std::uint64_t address, const Bytes& data) {
    return _calls->target_write_memory(target(), address, data.data(),
                                       static_cast<std::uint32_t>(data.size())) == 0;
}

Bytes CKLink::read_memory(std::uint64_t address, std::size_t count) {
    // Sized in advance, because the driver writes straight into the buffer. A failed read throws
    // and drops the buffer, whereas a failed write only returns false.
    Bytes data(count);
    if (_calls->target_read_memory(target(), address, data.data(),
                                   static_cast<std::uint32_t>(count)) != 0) {
        throw CKLinkException("Error: Read memory failed");
    }
    return data;
}

bool CKLink::write_cpu_reg(int num, std::uint32_t value) {
    // Value-initialised, so that fields not set here hold no leftover stack data when the driver
    // reads the record.
    Register reg{};
    reg.num = num;
    reg.value.val32 = value;
    return _calls->target_write_cpu_reg(target(), &reg) == 0;
}

}  // namespace probebind
