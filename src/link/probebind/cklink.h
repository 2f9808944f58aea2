// CKLink: the binding to the CK-Link driver libraries. It loads the driver folder's libraries,
// fills the driver's configuration record and wraps the few target calls the CK-Link link needs.
//
// Construction switches the process's working directory to the driver folder while the driver
// initialises (the driver finds its files relative to it) and back afterwards; no other thread
// should depend on the working directory meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/dynamic_library.h"
#include "link/probebind/cklink_config.h"
#include "link/probebind/cklink_driver.h"

namespace probebind {

// The constructor's named arguments; absent ones keep the driver's defaults.
struct CKLinkOptions {
    std::string dlldir;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> sn;
    std::optional<int> arch;
    std::optional<int> cdi;
};

// The driver files of a system, in loading order, relative to the driver folder; every one but
// the last is loaded with its symbols globally visible. Throws CKLinkException on Windows in a
// 64-bit process (`pointer_bits` 64), which cannot load the 32-bit driver.
std::vector<std::string> cklink_driver_files(const std::string& system, int pointer_bits);

struct Target;

class CKLink : public CKLinkDriver {
  public:
    // Loads and initialises the driver. Throws CKLinkException when a library is missing or
    // lacks a call.
    explicit CKLink(CKLinkOptions options);
    ~CKLink() override;
    CKLink(const CKLink&) = delete;
    CKLink& operator=(const CKLink&) = delete;

    void open() override;
    bool connected() override;
    bool close() override;
    bool halt() override;
    bool resume() override;
    bool reset(CKLinkReset type = CKLinkReset::hard) override;
    bool write_memory(std::uint64_t address, const Bytes& data) override;
    Bytes read_memory(std::uint64_t address, std::size_t count) override;
    bool write_cpu_reg(int num, std::uint32_t value) override;

  private:
    struct Calls;
    void load_libraries();
    void initialise();
    Target* target() const;

    CKLinkOptions _options;
    std::vector<DynamicLibrary> _libraries;
    std::unique_ptr<Calls> _calls;
    DebuggerDerverCfg _cfg{};
    Target* _target = nullptr;
};

}  // namespace probebind
