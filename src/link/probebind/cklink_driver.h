// What the CK-Link link asks of its driver binding, behind an interface so that the link is
// tested without the driver library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/korv_error.h"

namespace probebind {

// The binding's error; carries its message text.
class CKLinkException : public KorvError {
  public:
    using KorvError::KorvError;
};

// Reset types of the driver.
enum class CKLinkReset : std::uint32_t { software = 0, hard = 1, pin = 2 };

class CKLinkDriver {
  public:
    virtual ~CKLinkDriver() = default;
    // Throws CKLinkException "Error: Open target failed" when no probe or target answers.
    virtual void open() = 0;
    virtual bool connected() = 0;
    virtual bool close() = 0;
    // The operations below throw CKLinkException "Error: Target is not open" without a target.
    virtual bool halt() = 0;
    virtual bool resume() = 0;
    virtual bool reset(CKLinkReset type = CKLinkReset::hard) = 0;
    virtual bool write_memory(std::uint64_t address, const Bytes& data) = 0;
    // Throws CKLinkException "Error: Read memory failed" when the driver refuses.
    virtual Bytes read_memory(std::uint64_t address, std::size_t count) = 0;
    virtual bool write_cpu_reg(int num, std::uint32_t value) = 0;
};

}  // namespace probebind
