// Efuse bytes and MAC address of the simulated chip.
#include "sim/sim_efuse.h"

#include <algorithm>

namespace korvsim {

// A shorter `initial` leaves the remaining bytes zero; a longer one is cut at kEfuseSize.
SimEfuse::SimEfuse(const Bytes& initial, const Bytes& mac) : _bytes(kEfuseSize, 0), _mac(mac) {
    std::copy_n(initial.begin(), std::min<std::size_t>(initial.size(), kEfuseSize), _bytes.begin());
}

// Unchecked: in_range has to hold first.
Bytes SimEfuse::read(std::uint32_t addr, std::uint32_t len) const {
    return Bytes(_bytes.begin() + addr, _bytes.begin() + addr + len);
}

// 0x01 programmed with 0x02 reads 0x03. The range is unchecked here too.
void SimEfuse::program(std::uint32_t addr, const Bytes& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        _bytes[addr + i] |= data[i];
    }
}

}  // namespace korvsim
