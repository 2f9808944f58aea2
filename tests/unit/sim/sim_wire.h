// Test helpers that play the host side of the wire against the simulated chip: command frames,
// the RAM image load sequence and secure images made the way the host makes them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/clock.h"
#include "sim/chip_traits.h"
#include "sim/sim_chip.h"
#include "sim/sim_crypto.h"

namespace simtest {

// A command frame; the loader's checksum unless `checksum` is false (boot ROM frames carry 0).
Bytes cmd(std::uint8_t id, const Bytes& payload = {}, bool checksum = true);
Bytes words(std::initializer_list<std::uint32_t> values);
Bytes cat(Bytes a, const Bytes& b);
inline Bytes ok() {
    return {'O', 'K'};
}
Bytes fl(std::uint16_t code);
Bytes response(const Bytes& data);

// Sends one frame and returns the chip's complete answer.
using Transact = std::function<Bytes(const Bytes& frame)>;

// Boot ROM commands answered with a response rather than an acknowledgement.
bool rom_response(std::uint8_t id);

// Streams an image through the boot ROM up to check_image; returns the first answer that is not
// OK, else the answer of check_image.
Bytes load_image(const Transact& transact, const korvsim::ChipTraits& traits, const Bytes& image,
                 bool is_signed, bool is_encrypted);

// Signs and/or encrypts a plain one-segment image for the chip as the host does.
Bytes secure_image(const Bytes& plain, const korvsim::ChipTraits& traits,
                   const korvsim::EcKey* sign_key, const Bytes& aes_key, const Bytes& iv);

// A plain placeholder loader image for the chip type.
Bytes placeholder_image(const char* chip);

// PEM text of a fresh P-256 private key.
std::string generate_key_pem();

// A simulated chip already running its flash loader, on a fake clock.
// A chip of one type in its boot ROM, on a fake clock.
struct TypedChip {
    explicit TypedChip(const std::string& type) {
        korvsim::ChipConfig config;
        config.chip = type;
        sim = std::make_unique<korvsim::SimChip>(config, clock);
    }
    FakeClock clock;
    std::unique_ptr<korvsim::SimChip> sim;
};

struct LoaderChip {
    explicit LoaderChip(korvsim::ChipConfig config = {}) {
        chip = std::make_unique<korvsim::SimChip>(std::move(config), clock);
        chip->start_cpu(0x22010008, 0x22020000);
    }
    Bytes send(std::uint8_t id, const Bytes& payload = {}) { return chip->feed(cmd(id, payload)); }
    FakeClock clock;
    std::unique_ptr<korvsim::SimChip> chip;
};

}  // namespace simtest
