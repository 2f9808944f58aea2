// The 512 efuse bytes of the simulated chip (bits can only be set), its MAC address and the
// security settings its boot ROM enforces.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace korvsim {

inline constexpr std::uint32_t kEfuseSize = 512;

class SimEfuse {
  public:
    SimEfuse(const Bytes& initial, const Bytes& mac);

    bool in_range(std::uint32_t addr, std::uint32_t len) const {
        return addr <= kEfuseSize && len <= kEfuseSize - addr;
    }
    Bytes read(std::uint32_t addr, std::uint32_t len) const;
    // Efuse programming: each byte becomes old OR new.
    void program(std::uint32_t addr, const Bytes& data);
    const Bytes& bytes() const { return _bytes; }

    const Bytes& mac() const { return _mac; }
    void set_mac(const Bytes& mac) { _mac = mac; }

  private:
    Bytes _bytes;
    Bytes _mac;
};

}  // namespace korvsim
